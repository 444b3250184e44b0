// A token login as cloud IAM does it, against the real server: an account IDENTIFIED
// VIA pam that asks for the password as it is (the clear-text method), checked by a
// PAM service of the test's own that accepts one token.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::Env;
using test_support::kOpenFailed;
using test_support::kPingFailed;
using test_support::StartsWith;

constexpr char kToken[] = "tok.eyJ-short-lived+token/0123456789";

class TokenLogin : public test_support::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    if (IsSkipped()) return;
    // The Windows program offers no clear-text method.
    if (test_support::RunningUnderWine()) GTEST_SKIP() << "no clear-text method on Windows";
    // /etc/pam.d is the host's: only root may add a service there, under a name of the
    // test's own that TearDown removes.
    if (geteuid() != 0) GTEST_SKIP() << "a PAM service of the test's own needs root";
    service_ = "create-admin-test-" + std::to_string(getpid());
    folder_ = fs::temp_directory_path() / service_;
    fs::create_directories(folder_);
    const fs::path check = folder_ / "check-token.sh";
    // pam_exec hands the token over on standard input, ended by a NUL byte.
    std::ofstream(check) << "#!/bin/sh\nIFS= read -r -d '' token 2>/dev/null || "
                            "IFS= read -r token\n[ \"$token\" = '"
                         << kToken << "' ]\n";
    fs::permissions(check, fs::perms::owner_all);
    std::ofstream(PamFile()) << "auth required pam_exec.so expose_authtok quiet " << check.string()
                             << "\naccount required pam_permit.so\n";
  }
  void TearDown() override {
    if (!service_.empty()) {
      fs::remove(PamFile());
      fs::remove_all(folder_);
    }
  }
  fs::path PamFile() const { return fs::path("/etc/pam.d") / service_; }

  std::string service_;
  fs::path folder_;
};

TEST_F(TokenLogin, APamAccountLogsInWithATokenOnlyWhereTheClearTextMethodIsAllowed) {
  CreateAccount("iam_user", "IDENTIFIED VIA pam USING '" + service_ + "'");
  std::ofstream(folder_ / "token") << kToken << "\n";
  const std::string ca =
      test_support::StateValue(test_support::MariaDbServerState(), "DIR") + "/tls/ca.pem";
  Env env = BaseEnvWith({{"DB_USER", "iam_user"},
                         {"DB_PASSWORD_FILE", (folder_ / "token").string()},
                         {"DB_SSL_MODE", "VERIFY_IDENTITY"},
                         {"DB_SSL_CA", ca},
                         {"ADMIN_PASSWORD", "token-Admin-pw"}});

  // Not allowed: refused before the token goes anywhere.
  const CommandRun refused = test_support::RunCreateAdmin(env);
  EXPECT_EQ(refused.exit_code, 1);
  ASSERT_EQ(refused.messages.size(), 1u);
  EXPECT_TRUE(StartsWith(refused.messages[0], kPingFailed + "authentication method not allowed"));
  EXPECT_TRUE(Users().empty());

  // Allowed, but a token the service does not take: the server's refusal.
  env["DB_ENABLE_CLEARTEXT_PLUGIN"] = "1";
  std::ofstream(folder_ / "stale") << "tok.expired\n";
  env["DB_PASSWORD_FILE"] = (folder_ / "stale").string();
  const CommandRun stale = test_support::RunCreateAdmin(env);
  EXPECT_EQ(stale.exit_code, 1);
  ASSERT_EQ(stale.messages.size(), 1u);
  EXPECT_TRUE(StartsWith(stale.messages[0], kPingFailed + "Error 1045 (28000): "))
      << stale.messages[0];

  env["DB_PASSWORD_FILE"] = (folder_ / "token").string();
  const CommandRun created = test_support::RunCreateAdmin(env);
  EXPECT_EQ(created.exit_code, 0);
  ASSERT_EQ(created.messages.size(), 6u);
  EXPECT_EQ(created.messages[2], "Admin user created successfully with ID: 1");
  env.erase("ADMIN_PASSWORD");
  const CommandRun found = test_support::RunCreateAdmin(env);
  EXPECT_EQ(found.exit_code, 0);
  ASSERT_EQ(found.messages.size(), 4u);
  EXPECT_EQ(found.messages[2], "Admin user already exists with ID: 1");
  ExpectOneCompleteAdminRow();

  // Over a link whose server is not verified the token never goes.
  env["DB_SSL_MODE"] = "REQUIRED";
  env.erase("DB_SSL_CA");
  const CommandRun unverified = test_support::RunCreateAdmin(env);
  EXPECT_EQ(unverified.exit_code, 1);
  ASSERT_EQ(unverified.messages.size(), 1u);
  EXPECT_TRUE(
      StartsWith(unverified.messages[0],
                 kOpenFailed + "DB_ENABLE_CLEARTEXT_PLUGIN is 1 but DB_SSL_MODE is REQUIRED"));
}

}  // namespace
