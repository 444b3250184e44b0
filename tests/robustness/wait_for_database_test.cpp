// DB_WAIT_SECONDS: a server that cannot be reached yet, or takes no writes yet, is
// waited for, within the time given; a server that answers with a refusal is not.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/doubles.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::CommandRun;
using test_support::Env;
using test_support::kPingFailed;
using test_support::StartsWith;

const std::string kWaiting = "Waiting for the database, ";

class WaitForDatabase : public test_support::AppDatabaseTest {
 protected:
  // Runs the command and notes how long it took.
  CommandRun TimedRun(const Env& env) {
    const auto start = std::chrono::steady_clock::now();
    CommandRun run = test_support::RunCreateAdmin(env, {}, 60s);
    took_ = std::chrono::steady_clock::now() - start;
    return run;
  }

  static int WaitLines(const CommandRun& run) {
    return test_support::CountStartingWith(run.messages, kWaiting);
  }

  // An account that read_only holds back (it has no right to write past it), and the
  // environment to create the admin account as it.
  Env ReadOnlyAccountEnv() {
    CreateAccount("ro_app", "IDENTIFIED BY 'ro-App-pw'");
    Env env = BaseEnvWith({{"DB_USER", "ro_app"}, {"DB_PASSWORD", "ro-App-pw"}});
    env["ADMIN_PASSWORD"] = "read-only-Admin-pw";
    return env;
  }

  void TearDown() override { server_.Exec("SET GLOBAL read_only = OFF"); }

  std::chrono::steady_clock::duration took_{};
};

const std::string kReadOnly =
    "the server is read-only (a replica, or a primary during failover): Error 1290 (HY000): ";

TEST_F(WaitForDatabase, AServerThatIsNotReadyYetIsWaitedFor) {
  struct Case {
    const char* name;
    bool listening;  // from the start; else only once the run has said that it waits
    std::vector<std::string> proxy_options;
    std::string first_cause;  // of the first wait line
  };
  const Case cases[] = {
      {"nothing listens until the run waits", false, {}, "Can't connect to server on '127.0.0.1'"},
      {"the link is lost during the greeting", true, {"--at", "greeting"}, "Lost connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.CreateAppDatabase(db_);
    std::vector<std::string> options = {"--target-port", server_.port()};
    options.insert(options.end(), c.proxy_options.begin(), c.proxy_options.end());
    std::unique_ptr<test_support::BackgroundProcess> proxy;
    Env env = BaseEnv();
    if (c.listening) {
      proxy = std::make_unique<test_support::BackgroundProcess>(
          test_support::DoubleCommand("fault_proxy", options));
      env["DB_PORT"] = proxy->ReadLine();
    } else {
      env["DB_PORT"] = test_support::ClosedPort();
    }
    env["DB_WAIT_SECONDS"] = "3600";
    env["ADMIN_PASSWORD"] = "patient-Admin-pw";
    const auto start = std::chrono::steady_clock::now();
    auto child = test_support::StartCreateAdmin(env);
    if (!c.listening) {
      ASSERT_NE(child->ReadErrLineWith(kWaiting, test_support::kEventLimit), "");
      options.insert(options.end(), {"--port", env["DB_PORT"]});
      proxy = std::make_unique<test_support::BackgroundProcess>(
          test_support::DoubleCommand("fault_proxy", options));
      proxy->ReadLine();
    }
    const CommandRun run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
    took_ = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_GE(run.messages.size(), 6u);
    EXPECT_TRUE(StartsWith(run.messages[0], kWaiting));
    EXPECT_NE(run.messages[0].find(c.first_cause), std::string::npos) << run.messages[0];
    // At most one line every five seconds.
    EXPECT_LE(WaitLines(run), 1 + static_cast<int>(took_ / 5s));
    EXPECT_EQ(run.messages[static_cast<std::size_t>(WaitLines(run))], Connected());
    ExpectOneCompleteAdminRow();
  }
}

// The deadlines the tests below give are far apart from the times they assert: the
// run must end near its deadline, not a slow machine's minute later than the clock.
TEST_F(WaitForDatabase, NothingListeningForTheWholeTimeFailsWhenItIsUp) {
  Env env = BaseEnv();
  env["DB_PORT"] = test_support::ClosedPort();
  env["DB_WAIT_SECONDS"] = "3";
  const CommandRun run = TimedRun(env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_GE(took_, 2900ms);
  EXPECT_LT(took_, 30s);
  EXPECT_GE(WaitLines(run), 1);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_TRUE(StartsWith(run.messages.back(), kPingFailed + "Can't connect to server on"));
}

TEST_F(WaitForDatabase, ARefusalIsNotWaitedFor) {
  const std::pair<const char*, std::string> cases[] = {
      {"DB_PASSWORD", "wrong-Patient-pw"},
      {"DB_NAME", "no_such_database"},
      // The server echoes the name: words of a cluster node in it change nothing.
      {"DB_NAME", "Primary Component"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(std::string(key) + "=" + value);
    Env env = BaseEnv();
    env[key] = value;
    env["DB_WAIT_SECONDS"] = "3600";
    const CommandRun run = TimedRun(env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_LT(took_, 30s);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(run.messages[0], kPingFailed + "Error 104"));
  }
}

TEST_F(WaitForDatabase, AHostThatDropsPacketsHoldsNoAttemptPastTheDeadline) {
  // A listener whose queue is full: the kernel drops further connection requests, as
  // a firewall that drops packets does, and a connect would retry for minutes.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t size = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers.push_back(filler);
  }
  std::this_thread::sleep_for(200ms);

  Env env = BaseEnv();
  env["DB_PORT"] = std::to_string(ntohs(address.sin_port));
  env["DB_WAIT_SECONDS"] = "3";
  const CommandRun run = TimedRun(env);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_LT(took_, 30s);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_TRUE(StartsWith(run.messages.back(), kPingFailed));
  for (const int filler : fillers) close(filler);
  close(listener);
}

// After a failover, the old primary takes no writes: the run that may wait does, on a
// new connection each time, until the server takes them.
TEST_F(WaitForDatabase, AReadOnlyServerIsWaitedForUntilItTakesWrites) {
  Env env = ReadOnlyAccountEnv();
  env["DB_WAIT_SECONDS"] = "3600";
  ASSERT_EQ(server_.Exec("SET GLOBAL read_only = ON"), "");
  auto child = test_support::StartCreateAdmin(env);
  const std::string line = child->ReadErrLineWith(kWaiting, test_support::kEventLimit);
  ASSERT_NE(line, "") << "the run never waited";
  EXPECT_NE(line.find(kReadOnly), std::string::npos) << line;
  ASSERT_EQ(server_.Exec("SET GLOBAL read_only = OFF"), "");
  const CommandRun run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(run.messages, "Admin user created successfully"), 1);
  ExpectOneCompleteAdminRow();
}

TEST_F(WaitForDatabase, AServerThatStaysReadOnlyEndsTheRunWithWordsAnOperatorCanActOn) {
  const Env base = ReadOnlyAccountEnv();
  ASSERT_EQ(server_.Exec("SET GLOBAL read_only = ON"), "");
  // Without a wait the run ends at the first refusal; how long that took on this
  // machine, now, sizes the wait of the second run: four times it, so that the
  // refusal comes well within the wait however slow the machine is, and the run
  // waits, then ends with its deadline.
  std::chrono::seconds wait{0};
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "DB_WAIT_SECONDS=" + std::to_string(wait.count()) : "no wait");
    Env env = base;
    if (waits) env["DB_WAIT_SECONDS"] = std::to_string(wait.count());
    const auto start = std::chrono::steady_clock::now();
    auto child = test_support::StartCreateAdmin(env);
    if (waits) {
      EXPECT_NE(child->ReadErrLineWith(kWaiting, test_support::kEventLimit), "");
    }
    const CommandRun run =
        test_support::CheckRun(env, child->Wait(wait + test_support::kEventLimit));
    if (!waits) {
      wait = std::max(
          std::chrono::ceil<std::chrono::seconds>(4 * (std::chrono::steady_clock::now() - start)),
          std::chrono::seconds(5));
    }
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(StartsWith(run.messages.back(), "Failed to create admin user:" + kReadOnly))
        << run.messages.back();
    EXPECT_EQ(WaitLines(run) > 0, waits);
  }
  EXPECT_TRUE(Users().empty());
}

}  // namespace
