// The verified connection sits idle in the pool while the password is hashed. When
// the server lets go of it meanwhile, the insert must go over a new connection.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/doubles.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/process.hpp"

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

  // Waits until the run hashes the password: it has connected and holds the lock.
  void AwaitHashing(test_support::ChildProcess& child) {
    const std::string line = child.ReadErrLine(test_support::kEventLimit);
    ASSERT_NE(line.find(Connected()), std::string::npos) << line;
    ASSERT_NE(AwaitAdminLockHolder(), "") << "the run never took the lock";
  }

  // The ids of the command's sessions on the server.
  std::vector<std::vector<std::string>> CommandSessions() {
    std::string query = "SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID()";
    query += " AND DB = '" + db_ + "'";
    return server_.Query(query);
  }

  void ExpectCreatedOverANewConnection(test_support::CommandRun run, const Env& env) {
    const auto mode = env.find("DB_SSL_MODE");
    if (mode != env.end()) test_support::DropLinkLine(run.messages, mode->second);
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
  const auto ids = CommandSessions();
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(server_.Exec("KILL CONNECTION " + ids[0][0]), "");
  ExpectCreatedOverANewConnection(
      test_support::CheckRun(env, child->Wait(test_support::kEventLimit)), env);
}

TEST_F(IdleConnection, KilledWhileHashingAfterTheWaitForTheServerHasEnded) {
  // The wait's deadline bounds the first connection only: the insert's new one, over
  // a link 20 ms slower than loopback, with the command's own TLS check, comes after it.
  test_support::BackgroundProcess proxy(test_support::DoubleCommand(
      "fault_proxy", {"--target-port", server_.port(), "--delay", "0.02"}));
  Env env = CreationEnv();
  env["DB_PORT"] = proxy.ReadLine();
  env.emplace("DB_SSL_MODE", "REQUIRED");
  constexpr auto kWait = 10s;  // ample for the first connection on a slow machine
  env.emplace("DB_WAIT_SECONDS", std::to_string(kWait.count()));
  auto child = test_support::StartCreateAdmin(env);
  AwaitHashing(*child);
  // The run started its wait before it said it was connected.
  const auto deadline_passed = std::chrono::steady_clock::now() + kWait + 500ms;
  child->Signal(SIGSTOP);
  const auto ids = CommandSessions();
  EXPECT_EQ(ids.size(), 1u);
  for (const auto& id : ids) EXPECT_EQ(server_.Exec("KILL CONNECTION " + id[0]), "");
  std::this_thread::sleep_until(deadline_passed);
  child->Signal(SIGCONT);
  ExpectCreatedOverANewConnection(
      test_support::CheckRun(env, child->Wait(test_support::kEventLimit)), env);
}

TEST_F(IdleConnection, ClosedByTheServersIdleTimeoutWhileTheProcessWasHeld) {
  const std::string saved = server_.Query("SELECT @@GLOBAL.wait_timeout")[0][0];
  // Sessions take the global value when they log in: only the command's gets 1 s.
  ASSERT_EQ(server_.Exec("SET GLOBAL wait_timeout = 1"), "");
  const Env env = CreationEnv();
  auto child = test_support::StartCreateAdmin(env);
  const std::string line = child->ReadErrLine(test_support::kEventLimit);
  EXPECT_EQ(server_.Exec("SET GLOBAL wait_timeout = " + saved), "");
  ASSERT_NE(line.find(Connected()), std::string::npos) << line;
  ASSERT_NE(AwaitAdminLockHolder(), "") << "the run never took the lock";
  child->Signal(SIGSTOP);
  // Held until the server has closed the idle session.
  EXPECT_TRUE(test_support::Eventually([&] { return CommandSessions().empty(); }));
  child->Signal(SIGCONT);
  ExpectCreatedOverANewConnection(
      test_support::CheckRun(env, child->Wait(test_support::kEventLimit)), env);
}

}  // namespace
