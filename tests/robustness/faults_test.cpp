// A link cut or stalled at each point of a run, through a proxy between the command
// and the real server: the command ends with the fatal line of the failing step,
// and the table holds no row or the one complete row, never part of one.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/doubles.hpp"
#include "tests/support/process.hpp"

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
      {"insert_answer", 1, "Failed to create admin user:", 1},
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

TEST_F(Faults, AStalledServerKeepsTheCommandWaitingWithNothingWritten) {
  // No time limit of its own: a server that stops answering holds the command until
  // the operating system or the operator gives up. The test gives up after 3 seconds.
  for (const char* point : {"greeting", "lookup"}) {
    SCOPED_TRACE(point);
    const auto proxy = Proxy(point, /*stall=*/true);
    const CommandRun run = test_support::RunCreateAdmin(ProxyEnv(), {}, std::chrono::seconds(3));
    EXPECT_TRUE(run.timed_out);
    EXPECT_TRUE(Users().empty());
  }
}

}  // namespace
