// The verified connection sits idle in the pool while the password is hashed. When
// the server lets go of it meanwhile, the insert must go over a new connection.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::Env;

class IdleConnection : public test_support::AppDatabaseTest {
 protected:
  Env CreationEnv() const {
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = "idle-link-Admin-pw";
    return env;
  }

  // Waits for the connection line; the lookup follows it at once, then the hash.
  void AwaitHashing(test_support::ChildProcess& child) {
    const std::string line = child.ReadErrLine(1min);
    ASSERT_NE(line.find(Connected()), std::string::npos) << line;
    std::this_thread::sleep_for(200ms);
  }

  void ExpectCreatedOverANewConnection(const test_support::CommandRun& run) {
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.messages.size(), 5u);
    EXPECT_EQ(run.messages[1], "Admin user created successfully with ID: 1");
    EXPECT_EQ(run.messages[4], "Database connection closed");
    ExpectOneCompleteAdminRow();
  }
};

TEST_F(IdleConnection, KilledByTheServerWhileHashing) {
  const Env env = CreationEnv();
  auto child = test_support::StartCreateAdmin(env);
  AwaitHashing(*child);
  const auto ids = server_.Query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                                 db_ + "' AND ID <> CONNECTION_ID()");
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(server_.Exec("KILL CONNECTION " + ids[0][0]), "");
  ExpectCreatedOverANewConnection(test_support::CheckRun(env, child->Wait(2min)));
}

TEST_F(IdleConnection, ClosedByTheServersIdleTimeoutWhileTheProcessWasHeld) {
  const std::string saved = server_.Query("SELECT @@GLOBAL.wait_timeout")[0][0];
  // Sessions take the global value when they log in: only the command's gets 1 s.
  ASSERT_EQ(server_.Exec("SET GLOBAL wait_timeout = 1"), "");
  const Env env = CreationEnv();
  auto child = test_support::StartCreateAdmin(env);
  const std::string line = child->ReadErrLine(1min);
  EXPECT_EQ(server_.Exec("SET GLOBAL wait_timeout = " + saved), "");
  ASSERT_NE(line.find(Connected()), std::string::npos) << line;
  std::this_thread::sleep_for(200ms);
  child->Signal(SIGSTOP);
  std::this_thread::sleep_for(2500ms);
  child->Signal(SIGCONT);
  ExpectCreatedOverANewConnection(test_support::CheckRun(env, child->Wait(2min)));
}

}  // namespace
