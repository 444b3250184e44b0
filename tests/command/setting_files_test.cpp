// Settings given as files (<NAME>_FILE), as container secrets are mounted: the value
// is the file's content without a byte-order mark and one trailing line end.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/bcrypt_oracles.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/mysql_peer.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::Env;
using test_support::kOpenFailed;
using test_support::Lines;
using test_support::StartsWith;

class SettingFiles : public test_support::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    // Non-ASCII, and of this process alone.
    folder_ = fs::temp_directory_path() / ("create-admin-s\xc3\xa9"
                                           "crets-" +
                                           db_ + "-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes `content` to a file of the test's folder; returns the path the program
  // under test takes (a drive path under wine).
  std::string File(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return PathOf(name);
  }
  std::string PathOf(const std::string& name) const {
    const std::string path = (folder_ / name).string();
    return test_support::RunningUnderWine() ? "Z:" + path : path;
  }

  fs::path folder_;
};

TEST_F(SettingFiles, EverySettingFromAFileCreatesThenFindsTheAccount) {
  CreateAccount("file_user", "IDENTIFIED BY 'file-Db-pw'");
  Env env = {{"TZ", "UTC0"},
             {"DB_HOST_FILE", File("host", "127.0.0.1\n")},
             {"DB_PORT_FILE", File("port", server_.port() + "\r\n")},
             {"DB_USER_FILE", File("user",
                                   "\xEF\xBB\xBF"
                                   "file_user\n")},
             {"DB_PASSWORD_FILE", File("db-password", "file-Db-pw\n")},
             {"DB_NAME_FILE", File("name", db_)},
             {"DB_SSL_MODE_FILE", File("ssl-mode", "REQUIRED\n")},
             // Only the last line end goes: the password keeps its blank and first newline.
             {"ADMIN_PASSWORD_FILE", File("admin-password", "Admin pw\n\n")}};
  const CommandRun created = test_support::RunCreateAdmin(env);
  EXPECT_EQ(created.exit_code, 0);
  ASSERT_EQ(created.messages.size(), 6u);
  EXPECT_EQ(created.messages[0], Connected());
  EXPECT_TRUE(test_support::IsLinkLine(created.messages[1], "REQUIRED"));
  const auto users = Users();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(test_support::CryptR("Admin pw\n", users[0][3]), users[0][3]);
  EXPECT_NE(test_support::CryptR("Admin pw\n\n", users[0][3]), users[0][3]);

  // Found: the admin password's file is never opened.
  env["ADMIN_PASSWORD_FILE"] = PathOf("missing");
  CommandRun found = test_support::RunCreateAdmin(env);
  EXPECT_EQ(found.exit_code, 0);
  test_support::DropLinkLine(found.messages, "REQUIRED");
  EXPECT_EQ(found.messages, (Lines{Connected(), "Admin user already exists with ID: 1",
                                   "Database connection closed"}));
}

TEST_F(SettingFiles, ConflictsAndUnusableFilesAreSettingsErrorsThatShowNoContent) {
  const std::string secret = "do-not-show-this-secret";
  fs::create_directories(folder_ / "directory");
  struct Case {
    const char* name;
    Env env;
    std::string line;    // the one line after any connection line
    std::string detail;  // what follows on Linux (Windows words it its own way)
  };
  std::vector<Case> cases = {
      {"both given",
       {{"DB_PASSWORD", secret}, {"DB_PASSWORD_FILE", File("pw", secret)}},
       kOpenFailed + "DB_PASSWORD and DB_PASSWORD_FILE are both set: give only one of them",
       ""},
      {"missing file",
       {{"DB_PASSWORD_FILE", PathOf("missing")}},
       kOpenFailed + "DB_PASSWORD_FILE \"" + PathOf("missing") + "\": ",
       "No such file or directory"},
      {"a folder",
       {{"DB_USER_FILE", PathOf("directory")}},
       kOpenFailed + "DB_USER_FILE \"" + PathOf("directory") + "\": ",
       "not a regular file"},
      {"over 64 KiB",
       {{"DB_PASSWORD_FILE", File("large", secret + std::string(64 * 1024, 'x'))}},
       kOpenFailed + "DB_PASSWORD_FILE \"" + PathOf("large") + "\": ",
       "larger than 65536 bytes"},
      {"admin password file over 72 bytes",
       {{"ADMIN_PASSWORD_FILE", File("long-admin", secret + std::string(50, 'x') + "\n")}},
       "Failed to hash password:bcrypt: password length exceeds 72 bytes (the password in "
       "ADMIN_PASSWORD_FILE \"" +
           PathOf("long-admin") + "\")",
       ""},
      {"admin password file missing when it is needed",
       {{"ADMIN_PASSWORD_FILE", PathOf("missing")}},
       "Failed to read admin password:ADMIN_PASSWORD_FILE \"" + PathOf("missing") + "\": ",
       "No such file or directory"},
  };
  if (test_support::RunningUnderWine()) {
    // A named pipe's server could act as the caller; a device is no file.
    for (const std::string device : {"\\\\.\\pipe\\secret", "//./CON",
                                     "\\\\?\\GLOBALROOT\\Device\\Null", "\\\\?\\pipe\\secret"}) {
      cases.push_back(
          {"a device path",
           {{"DB_PASSWORD_FILE", device}},
           kOpenFailed + "DB_PASSWORD_FILE \"" + device + "\": a device path, not a file",
           ""});
    }
  } else {
    // Opening a FIFO for reading would wait for a writer.
    ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    cases.push_back({"a FIFO",
                     {{"DB_PASSWORD_FILE", PathOf("fifo")}},
                     kOpenFailed + "DB_PASSWORD_FILE \"" + PathOf("fifo") + "\": ",
                     "not a regular file"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Env env = BaseEnvWith(c.env);
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.messages.empty());
    const std::string& last = run.messages.back();
    EXPECT_TRUE(StartsWith(last, c.line));
    if (!test_support::RunningUnderWine()) {
      EXPECT_EQ(last, c.line + c.detail);
    }
    for (const auto& message : run.messages) EXPECT_EQ(message.find(secret), std::string::npos);
  }
  EXPECT_TRUE(Users().empty());
}

TEST_F(SettingFiles, EverySettingRefusesBothSourcesAndAFileWithoutAValue) {
  // The scripted peer stands where the server would be: a settings error sends nothing.
  test_support::MysqlPeer peer({"--auth", "mysql_native_password"});
  const std::pair<std::string, std::string> files[] = {
      {"\n", "the file is empty"},
      {std::string("secret\0tail", 11), "the file holds a NUL byte"},
  };
  // The connection settings, read before anything is sent, and the admin password.
  std::vector<std::string> names;
  for (const std::string& name : test_support::DocumentedSettings()) {
    if (name.starts_with("DB_") || name == "DATABASE_URL" || name == "ADMIN_PASSWORD") {
      names.push_back(name);
    }
  }
  for (const auto& name : names) {
    const bool admin = name == "ADMIN_PASSWORD";
    // The admin password is read once the lookup found no account: on the real server.
    const Env base = admin ? BaseEnv() : Env{{"DB_PORT", peer.port()}};
    const std::string prefix = admin ? "Failed to read admin password:" : kOpenFailed;
    struct Case {
      Env env;
      std::string line;
    };
    std::vector<Case> cases = {
        {{{name, name == "DB_PORT" ? peer.port() : "secret"},
          {name + "_FILE", File(name + "-both", "secret")}},
         prefix + name + " and " + name + "_FILE are both set: give only one of them"},
    };
    for (const auto& [content, reason] : files) {
      const std::string file = File(name + "-" + std::to_string(cases.size()), content);
      cases.push_back(
          {{{name + "_FILE", file}}, prefix + name + "_FILE \"" + file + "\": " + reason});
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      Env env = base;
      if (!c.env.contains(name)) env.erase(name);
      for (const auto& [key, value] : c.env) env[key] = value;
      const CommandRun run = test_support::RunCreateAdmin(env);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.messages, (admin ? Lines{Connected(), c.line} : Lines{c.line}));
    }
  }
  EXPECT_TRUE(peer.Events().empty());
  EXPECT_TRUE(Users().empty());
}

}  // namespace
