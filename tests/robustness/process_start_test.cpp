// How the process guards itself before it does anything else: standard descriptors
// that cannot be filled from a usable /dev/null, and core dumps that would hold the
// passwords.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/doubles.hpp"
#include "tests/support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Env;

class ProcessStart : public test_support::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    folder_ = fs::temp_directory_path() / ("create-admin-" + db_ + "-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the binary in a mount namespace of its own where `node` stands in for
  // /dev/null, read-only, and with the descriptors `closing` names closed
  // (e.g. "<&- 2>&-").
  test_support::ProcessResult RunWithDevNull(const fs::path& node, const std::string& closing,
                                             const Env& env) {
    const std::string script =
        "/usr/bin/mount --bind \"$1\" /dev/null && "
        "/usr/bin/mount -o remount,bind,ro /dev/null && exec \"$0\" " +
        closing;
    return test_support::RunProcess(
        "/usr/bin/unshare",
        {"--mount", "/bin/sh", "-c", script, CREATE_ADMIN_BINARY, node.string()}, env,
        test_support::kEventLimit);
  }

  fs::path folder_;
};

// Everything the client sent through a recording proxy, as one text.
std::string Recorded(const fs::path& record) {
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ProcessStart, AReadOnlyDevNullStillFillsClosedDescriptors) {
  const fs::path file = folder_ / "null";
  std::ofstream(file).close();
  for (const std::string closing : {"2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    server_.CreateAppDatabase(db_);
    // A log line must never reach the server in place of standard error.
    const fs::path record = folder_ / "record.jsonl";
    fs::remove(record);
    test_support::BackgroundProcess proxy(test_support::DoubleCommand(
        "fault_proxy", {"--target-port", server_.port(), "--record", record.string()}));
    Env env = BaseEnv();
    env["DB_PORT"] = proxy.ReadLine();
    env["ADMIN_PASSWORD"] = "read-only-null-Admin-pw";
    EXPECT_EQ(RunWithDevNull(file, closing, env).exit_code, 0);
    ExpectOneCompleteAdminRow();
    env.erase("ADMIN_PASSWORD");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RunWithDevNull(file, closing, env).exit_code, 0);
    EXPECT_EQ(Users().size(), 1u);
    const std::string recorded = Recorded(record);
    EXPECT_NE(recorded.find("\"from\": \"client\""), std::string::npos);
    EXPECT_EQ(recorded.find("41646d696e2075736572"), std::string::npos)  // "Admin user"
        << "a log line went to the server";
  }
}

TEST_F(ProcessStart, ADescriptorNothingCanFillEndsTheRunBeforeItConnects) {
  // A socket node opens in no mode at all.
  const fs::path node = folder_ / "null.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", node.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(listener);

  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = "unfillable-Admin-pw";
  const auto all_closed = RunWithDevNull(node, "<&- >&- 2>&-", env);
  EXPECT_EQ(all_closed.exit_code, 1);

  // Standard error itself open: the reason is shown.
  const auto stdin_closed = RunWithDevNull(node, "<&-", env);
  EXPECT_EQ(stdin_closed.exit_code, 1);
  const std::regex line(
      R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed to start:cannot open /dev/null onto closed )"
      R"(descriptor 0: No such device or address\n$)");
  EXPECT_TRUE(std::regex_match(stdin_closed.err, line)) << stdin_closed.err;
  EXPECT_TRUE(Users().empty());
}

// The value of `field` in a /proc file of `pid`, its blanks folded.
std::string ProcField(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string text; std::getline(in, text);) {
    if (text.starts_with(field)) {
      const std::string value =
          std::regex_replace(text.substr(field.size()), std::regex(R"(^[\s:]+|\s+$)"), "");
      return std::regex_replace(value, std::regex(R"(\s+)"), " ");
    }
  }
  return "";
}

TEST_F(ProcessStart, WhileItHashesThePasswordsCanReachNoCoreFileAndNoOtherUser) {
  // Run as an ordinary user, so that ownership of its /proc entries shows whether it
  // is dumpable: a dumpable process owns them, a non-dumpable one leaves them to root.
  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = "core-dump-Admin-pw";
  test_support::ChildProcess child(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", CREATE_ADMIN_BINARY},
      env);
  ASSERT_EQ(child.ReadErrLine(test_support::kEventLimit).substr(20), Connected());
  // The hash takes most of a second: the process is in it now.
  EXPECT_EQ(ProcField(child.pid(), "limits", "Max core file size"), "0 0 bytes");
  struct stat environ_file {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(child.pid()) + "/environ").c_str(), &environ_file), 0);
  EXPECT_EQ(environ_file.st_uid, 0u);
  EXPECT_EQ(ProcField(child.pid(), "status", "Uid"), "65534 65534 65534 65534");
  EXPECT_EQ(child.Wait(test_support::kEventLimit).exit_code, 0);
  ExpectOneCompleteAdminRow();
}

// In a container (as podman marks one: /run/.containerenv, here in a mount namespace of
// its own), a loopback address that refuses is most likely the container itself.
TEST_F(ProcessStart, ALoopbackAddressRefusedInAContainerGetsAHint) {
  if (test_support::RunningUnderWine() || geteuid() != 0) {
    GTEST_SKIP() << "needs the Linux program and root for a mount namespace";
  }
  const std::string port = test_support::ClosedPort();
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const auto run = test_support::RunProcess(
        "/usr/bin/unshare",
        {"--mount", "/bin/sh", "-c",
         "mount -t tmpfs tmpfs /run && touch /run/.containerenv && exec \"$0\"",
         CREATE_ADMIN_BINARY},
        {{"DB_HOST", host}, {"DB_PORT", port}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("; inside a container, " + std::string(host) +
                           " is the container itself: set DB_HOST to the database's host name"),
              std::string::npos)
        << run.err;
  }
}

}  // namespace
