// A link cut or stalled at each point of a run, through a proxy between the command
// and the real server: the command ends with the fatal line of the failing step,
// and the table holds no row or the one complete row, never part of one.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/bcrypt_oracles.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/doubles.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using test_support::CommandRun;
using test_support::Env;
using test_support::kNameFailed;
using test_support::kPingFailed;
using test_support::StartsWith;

class Faults : public test_support::AppDatabaseTest {
 protected:
  // Starts a proxy to the test server that breaks its first connection at `point`.
  std::unique_ptr<test_support::BackgroundProcess> Proxy(const std::string& point,
                                                         bool stall = false) {
    std::vector<std::string> options = {"--target-port", server_.port(), "--at", point};
    if (stall) options.push_back("--stall");
    auto proxy = std::make_unique<test_support::BackgroundProcess>(
        test_support::DoubleCommand("fault_proxy", options));
    proxy_port_ = proxy->ReadLine();
    return proxy;
  }

  Env ProxyEnv() const {
    Env env = BaseEnv();
    env["DB_PORT"] = proxy_port_;
    env["ADMIN_PASSWORD"] = "faulty-link-Admin-pw";
    return env;
  }

  std::string proxy_port_;
};

TEST_F(Faults, ACutLinkEndsTheRunWithTheFailingStepAndNoPartialRow) {
  struct Case {
    const char* point;
    int exit_code;
    std::string line_prefix;  // of the last line
    std::size_t rows;
  };
  const Case cases[] = {
      {"greeting", 1, kPingFailed, 0},
      {"login", 1, kPingFailed, 0},
      {"database_name", 1, kNameFailed, 0},
      // A failed lookup leads on to creation, over a new connection.
      {"lookup", 0, "Database connection closed", 1},
      {"insert", 1, "Failed to create admin user:", 0},
      // The row was written: a new session finds this run's own hash in it.
      {"insert_answer", 0, "Database connection closed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    server_.CreateAppDatabase(db_);
    const auto proxy = Proxy(c.point);
    const CommandRun run = test_support::RunCreateAdmin(ProxyEnv());
    EXPECT_EQ(run.exit_code, c.exit_code);
    ASSERT_FALSE(run.messages.empty());
    const std::string& last = run.messages.back();
    EXPECT_TRUE(StartsWith(last, c.line_prefix));
    // Nothing past a fatal line, and the cause follows the label at once.
    if (c.exit_code == 1) {
      EXPECT_GT(last.size(), c.line_prefix.size()) << last;
    }
    const auto users = Users();
    ASSERT_EQ(users.size(), c.rows);
    for (const auto& row : users) ExpectCompleteAdminRow(row);
  }
}

TEST_F(Faults, ALookupCutOnItsWayBackIsRepeatedAndFindsTheAccount) {
  // A lost answer says nothing about the account: creating it here made a second one.
  ASSERT_EQ(server_.Exec("INSERT INTO `" + db_ +
                         "`.users (id, name, email, password_hash, role, verified) VALUES "
                         "(12, 'Admin User', '" +
                         test_support::kAdminEmail + "', 'x', 'admin', true)"),
            "");
  const auto proxy = Proxy("lookup_answer");
  const CommandRun run = test_support::RunCreateAdmin(ProxyEnv());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.messages, (test_support::Lines{Connected(), "Admin user already exists with ID: 12",
                                               "Database connection closed"}));
  EXPECT_EQ(Users().size(), 1u);
}

// A generated password lives only in its file: the file goes only where the account
// certainly does not hold it. An insert's lost answer is settled on a new session where
// one can be had; where none can, the file stays.
TEST_F(Faults, AGeneratedPasswordIsKeptWhereverTheAccountMayHoldIt) {
  struct Case {
    const char* name;
    std::vector<std::string> proxy;
    const char* wait;  // DB_WAIT_SECONDS; nullptr for unset
    int exit_code;
    bool file_kept;
    std::size_t rows;
  };
  const Case cases[] = {
      {"the insert never arrived", {"--at", "insert"}, nullptr, 1, false, 0},
      {"its answer was lost", {"--at", "insert_answer"}, nullptr, 0, true, 1},
      {"its answer was lost, and then the server",
       {"--at", "insert_answer", "--stall-later"},
       "2",
       1,
       true,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.CreateAppDatabase(db_);
    const test_support::ScratchFolder folder("generated");
    const std::string file = (folder / "admin-password").string();
    std::vector<std::string> options = {"--target-port", server_.port()};
    options.insert(options.end(), c.proxy.begin(), c.proxy.end());
    test_support::BackgroundProcess proxy(test_support::DoubleCommand("fault_proxy", options));
    Env env = BaseEnv();
    env["DB_PORT"] = proxy.ReadLine();
    env["ADMIN_PASSWORD_GENERATE_FILE"] = file;
    if (c.wait != nullptr) env["DB_WAIT_SECONDS"] = c.wait;
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, c.exit_code);
    const auto users = Users();
    ASSERT_EQ(users.size(), c.rows);
    ASSERT_EQ(std::filesystem::exists(file), c.file_kept);
    if (c.file_kept) {
      std::string password;
      std::ifstream(file) >> password;
      EXPECT_EQ(test_support::CryptR(password, users[0][3]), users[0][3])
          << "the file's password is the account's";
    }
    if (c.file_kept && c.exit_code == 1) {
      EXPECT_EQ(test_support::CountStartingWith(run.messages,
                                                "Generated admin password kept in " + file + ": "),
                1);
    }
  }
}

TEST_F(Faults, AServerThatStallsALoggedInSessionKeepsTheCommandWaitingWithNothingWritten) {
  // A statement has no time limit of its own: a lock wait or a slow server may take
  // long. The test gives up after 3 seconds.
  const auto proxy = Proxy("lookup", /*stall=*/true);
  const CommandRun run = test_support::RunCreateAdmin(ProxyEnv(), {}, std::chrono::seconds(3));
  EXPECT_TRUE(run.timed_out);
  EXPECT_TRUE(Users().empty());
}

// With DB_WAIT_SECONDS a statement waits for its answer no longer than the wait: a
// stalled lookup is dropped and looked up again on a new session (which this proxy lets
// through); a stalled insert ends the run with the statement it waited for, since a
// new session cannot take the lock that the stalled one still holds on the server.
TEST_F(Faults, AStatementThatGetsNoAnswerEndsByTheEndOfTheWait) {
  struct Case {
    const char* point;
    int exit_code;
    std::string last_line;
    std::size_t rows;
  };
  const Case cases[] = {
      {"lookup", 0, "Database connection closed", 1},
      {"insert", 1,
       "Failed to create admin user:no answer from the server to \"INSERT INTO users (name, "
       "email, password_hash, role, verified) VALUES (?, ?, ?, 'admin', true)\" by the end of "
       "the wait (DB_WAIT_SECONDS)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    ASSERT_EQ(server_.Exec("DELETE FROM users"), "");
    const auto proxy = Proxy(c.point, /*stall=*/true);
    Env env = ProxyEnv();
    env["DB_WAIT_SECONDS"] = "3";
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), c.last_line);
    EXPECT_EQ(Users().size(), c.rows);
  }
}

// A statement the server itself holds (its table locked by another session) gets no
// answer either: with DB_WAIT_SECONDS the run ends by the end of the wait on every link,
// also over TLS, where the client library waits for its answer in another way.
TEST_F(Faults, AStatementTheServerHoldsEndsByTheEndOfTheWaitOnEveryLink) {
  for (const char* mode : {"DISABLED", "REQUIRED"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(server_.Exec("LOCK TABLES `" + db_ + "`.users WRITE"), "");
    Env env = BaseEnv();
    env["DB_SSL_MODE"] = mode;
    env["DB_WAIT_SECONDS"] = "3";
    env["ADMIN_PASSWORD"] = "held-statement-Admin-pw";
    const CommandRun run = test_support::RunCreateAdmin(env);
    ASSERT_EQ(server_.Exec("UNLOCK TABLES"), "");
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(),
              "Failed to look up admin user:no answer from the server to \"SELECT id FROM users "
              "WHERE email = ?\" by the end of the wait (DB_WAIT_SECONDS)");
    EXPECT_TRUE(Users().empty());
  }
}

// A server that accepts a connection and never answers holds a connection attempt no
// longer than the wait for the server where DB_WAIT_SECONDS sets one, and a fixed limit
// otherwise: also the attempt that replaces a session lost after the first login.
TEST_F(Faults, AServerThatNeverAnswersAConnectionEndsTheRunWithNothingWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> proxy;
    const char* wait;  // DB_WAIT_SECONDS; nullptr for unset
    std::string line_prefix;
  };
  const Case cases[] = {
      {"at the greeting, no wait", {"--at", "greeting", "--stall"}, nullptr, kPingFailed},
      {"at the greeting, a wait", {"--at", "greeting", "--stall"}, "3", kPingFailed},
      // The lookup's link is cut; the connection that replaces it meets the stall.
      {"a later connection, a wait",
       {"--at", "lookup", "--stall-later"},
       "3",
       "Failed to look up admin user:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--target-port", server_.port()};
    options.insert(options.end(), c.proxy.begin(), c.proxy.end());
    test_support::BackgroundProcess proxy(test_support::DoubleCommand("fault_proxy", options));
    Env env = ProxyEnv();
    env["DB_PORT"] = proxy.ReadLine();
    if (c.wait != nullptr) env["DB_WAIT_SECONDS"] = c.wait;
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(StartsWith(run.messages.back(), c.line_prefix)) << run.messages.back();
    EXPECT_TRUE(Users().empty());
  }
}

}  // namespace
