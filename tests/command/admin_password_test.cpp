// The administrator's password over time: ADMIN_PASSWORD_POLICY=reconcile keeps it
// equal to ADMIN_PASSWORD, and ADMIN_PASSWORD_GENERATE_FILE writes a generated first
// one where only the operator reads it. Neither logs a password or a hash.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/bcrypt_oracles.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/password_policy_test.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::Env;
using test_support::Lines;
using test_support::StartsWith;

using AdminPassword = test_support::PasswordPolicyTest;

TEST_F(AdminPassword, ReconcileCreatesThenFollowsTheSecretThenChangesNothing) {
  ExpectCreateRotateKeep();
}

TEST_F(AdminPassword, ReconcileVerifiesEveryPublishedBcryptForm) {
  ExpectEveryBcryptFormVerified();
}

TEST_F(AdminPassword, ReconcileNeverOverwritesWhatItMustNot) {
  ExpectNothingOverwrittenThatMustNotBe();
}

TEST_F(AdminPassword, ReconcileSaysWhatItDidInFieldsOfTheirOwn) {
  StoreAccount(test_support::PythonHashpw("json-Kept-pw", "$2a$04$DCq7YPn5Rq63x1Lad4cll."));
  const std::string id = Users().at(0).at(0);
  struct Case {
    const char* password;
    const char* event;
    const char* stored_cost;  // the field, where the line has it
  };
  // Stored at cost 4 by another tool, the matching password is hashed anew at 14.
  for (const Case c : {Case{"json-Kept-pw", "admin_password_updated", "4"},
                       Case{"json-Kept-pw", "admin_password_unchanged", nullptr},
                       Case{"json-New-pw", "admin_password_updated", nullptr}}) {
    SCOPED_TRACE(c.event);
    Env env = ReconcileEnv(c.password);
    env["LOG_FORMAT"] = "json";
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.objects.size(), 4u);
    EXPECT_EQ(run.objects[2].at("event"), c.event);
    EXPECT_EQ(run.objects[2].at("id"), id);
    EXPECT_EQ(run.objects[2].contains("stored_cost"), c.stored_cost != nullptr);
    if (c.stored_cost != nullptr) {
      EXPECT_EQ(run.objects[2].at("stored_cost"), c.stored_cost);
    }
  }
}

// Every run waits for the lock, then checks the hash the one before it stored. Each
// holds the lock for a cost-14 check, and a run waits for the lock 60 s at most: four
// runs keep the longest wait to three checks, which a sanitized build on a busy machine
// also makes (eight made seven, which it once did not).
TEST_F(AdminPassword, ReconcileRunsStartedTogetherUpdateOnce) {
  StoreAccount(test_support::PythonHashpw("before-Together-pw", "$2a$04$DCq7YPn5Rq63x1Lad4cll."));
  const Env env = ReconcileEnv("after-Together-pw");
  std::vector<std::future<CommandRun>> pending;
  for (int i = 0; i < 4; ++i) {
    pending.push_back(
        std::async(std::launch::async, [env] { return test_support::RunCreateAdmin(env); }));
  }
  int updated = 0;
  int unchanged = 0;
  for (auto& future : pending) {
    const CommandRun run = future.get();
    EXPECT_EQ(run.exit_code, 0);
    updated += test_support::CountStartingWith(run.messages, kUpdated);
    unchanged += test_support::CountStartingWith(run.messages, kUnchanged);
  }
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(unchanged, 3);
  EXPECT_TRUE(test_support::PythonCheckpw("after-Together-pw", StoredHash()));
}

// A folder for the generated password's file, removed with the test.
class GeneratedPassword : public test_support::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    folder_ = fs::temp_directory_path() / ("create-admin-generated-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string File() const { return (folder_ / "first-password").string(); }
  // The file as the program under test names it.
  std::string Named() const { return test_support::RunningUnderWine() ? "Z:" + File() : File(); }

  Env GenerateEnv() const {
    Env env = BaseEnv();
    env["ADMIN_PASSWORD_GENERATE_FILE"] = Named();
    return env;
  }

  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Something at the path already: the run ends before anything is written, and what
  // is there stays as it was.
  void ExpectRefusedAtThePath() {
    const std::string before = Content(File());
    const CommandRun run = test_support::RunCreateAdmin(GenerateEnv());
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(StartsWith(run.messages.back(),
                           "Failed to generate admin password:"
                           "ADMIN_PASSWORD_GENERATE_FILE \"" +
                               Named() + "\": "))
        << run.messages.back();
    EXPECT_EQ(Content(File()), before);
    EXPECT_TRUE(Users().empty());
  }

  static void ExpectNotIn(const CommandRun& run, const std::string& secret) {
    for (const auto& message : run.messages) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }

  fs::path folder_;
};

TEST_F(GeneratedPassword, AFirstPasswordIsWrittenForTheOperatorAloneAndNeverAgain) {
  for (const char* format : {"text", "json"}) {
    SCOPED_TRACE(format);
    server_.CreateAppDatabase(db_);
    fs::remove(File());
    Env env = GenerateEnv();
    env["LOG_FORMAT"] = format;
    const CommandRun created = test_support::RunCreateAdmin(env);
    EXPECT_EQ(created.exit_code, 0);
    ASSERT_FALSE(created.messages.empty());
    EXPECT_EQ(
        created.messages[created.messages.size() - 2],
        "Generated admin password written to " + Named() + ": read it once, then delete the file");
    const std::string content = Content(File());
    ASSERT_TRUE(std::regex_match(content, std::regex("^[A-Za-z0-9]{24}\n$"))) << content;
    const std::string password = content.substr(0, 24);
    EXPECT_TRUE(test_support::PythonCheckpw(password, Users().at(0).at(3)));
    ExpectNotIn(created, password);
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    if (test_support::RunningUnderWine()) {
      // The Windows program's access list names its user alone, which wine shows as no
      // access for others (it gives the group bits of its own).
      EXPECT_EQ(info.st_mode & 0007, 0u);
    } else {
      EXPECT_EQ(info.st_mode & 07777, 0600u);
    }

    // Found: no second password, and the first one's file left as it is.
    const CommandRun found = test_support::RunCreateAdmin(env);
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(test_support::CountStartingWith(
                  found.messages, "No admin password was generated: the admin user exists"),
              1);
    EXPECT_EQ(Content(File()), content);
    ExpectNotIn(found, password);
  }
}

TEST_F(GeneratedPassword, AFileAtThePathIsNeverOverwritten) {
  std::ofstream(File()) << "earlier\n";
  ExpectRefusedAtThePath();
}

TEST_F(GeneratedPassword, ALinkAtThePathIsNeverFollowed) {
  if (test_support::RunningUnderWine()) {
    GTEST_SKIP() << "wine shows a symbolic link as the file it names";
  }
  std::ofstream(folder_ / "kept") << "kept\n";
  fs::create_symlink(folder_ / "kept", File());
  ExpectRefusedAtThePath();
  EXPECT_EQ(Content((folder_ / "kept").string()), "kept\n");
}

// The password is written to a new file on a disk or nowhere: never to a device or
// to a pipe whose server would read it.
TEST_F(GeneratedPassword, ADeviceOrAPipeIsNeverWrittenTo) {
  struct Case {
    std::string path;
    std::string words;  // after the path; empty: any
  };
  std::vector<Case> cases = {{"/dev/null", ""}};
  if (test_support::RunningUnderWine()) {
    cases = {{"\\\\?\\pipe\\create-admin-generated", "a device path, not a file"},
             {"//./pipe/create-admin-generated", "a device path, not a file"},
             {"\\\\?\\GLOBALROOT\\Device\\Null", "a device path, not a file"},
             {"NUL", "not a regular file"},
             {Named() + "-dir\\COM1.txt", "not a regular file"}};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Env env = BaseEnv();
    env["ADMIN_PASSWORD_GENERATE_FILE"] = c.path;
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.messages.empty());
    const std::string prefix =
        "Failed to generate admin password:ADMIN_PASSWORD_GENERATE_FILE \"" + c.path + "\": ";
    EXPECT_TRUE(StartsWith(run.messages.back(), prefix + c.words)) << run.messages.back();
  }
  EXPECT_TRUE(Users().empty());
}

TEST_F(GeneratedPassword, AnInsertThatFailsLeavesNoFile) {
  CreateAccount("no_insert", "IDENTIFIED BY 'No-insert-pw1'", "SELECT");
  Env env = GenerateEnv();
  env["DB_USER"] = "no_insert";
  env["DB_PASSWORD"] = "No-insert-pw1";
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_TRUE(StartsWith(run.messages.back(), "Failed to create admin user:Error 1142"))
      << run.messages.back();
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_TRUE(Users().empty());
}

TEST_F(GeneratedPassword, IsRefusedBesideAGivenPasswordBeforeAnythingIsSent) {
  Env env = GenerateEnv();
  env["DB_PORT"] = test_support::ClosedPort();
  env["ADMIN_PASSWORD"] = "given-Admin-pw";
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.messages,
            Lines{"Failed to read admin password:ADMIN_PASSWORD_GENERATE_FILE and ADMIN_PASSWORD "
                  "are both set: give only one of them"});
  EXPECT_FALSE(fs::exists(File()));
}

// ADMIN_PASSWORD_MIN_LENGTH: a given password shorter than the floor ends the run
// before anything is written, in a line that names both lengths and never the password;
// characters are counted, not bytes; a generated password always passes.
TEST_F(AdminPassword, AFloorForTheGivenPasswordIsCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    const char* floor;
    const char* password;  // nullptr: generated
    std::string failure;   // the one fatal line; empty: created
  };
  const std::string kShort = "Failed to read admin password:ADMIN_PASSWORD has ";
  const Case cases[] = {
      {"shorter", "12", "Short-pw",
       kShort + "8 characters, fewer than ADMIN_PASSWORD_MIN_LENGTH (12)"},
      {"exactly the floor", "8", "Short-pw", ""},
      // Three characters in six bytes.
      {"characters, not bytes", "4", "\xc3\xa9\xc3\xa9\xc3\xa9",
       kShort + "3 characters, fewer than ADMIN_PASSWORD_MIN_LENGTH (4)"},
      {"characters at the floor", "3", "\xc3\xa9\xc3\xa9\xc3\xa9", ""},
      {"generated", "72", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(server_.Exec("DELETE FROM `" + db_ + "`.users"), "");
    Env env = BaseEnv();
    env["ADMIN_PASSWORD_MIN_LENGTH"] = c.floor;
    const test_support::ScratchFolder folder("min-length");
    if (c.password != nullptr) {
      env["ADMIN_PASSWORD"] = c.password;
    } else {
      const std::string file = (folder.path() / "generated").string();
      // As the program names it: under wine, on the drive that maps the host's root.
      env["ADMIN_PASSWORD_GENERATE_FILE"] = test_support::RunningUnderWine() ? "Z:" + file : file;
    }
    const CommandRun run = test_support::RunCreateAdmin(env);
    if (c.failure.empty()) {
      EXPECT_EQ(run.exit_code, 0);
      ExpectOneCompleteAdminRow();
      continue;
    }
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages, (Lines{Connected(), c.failure}));
    EXPECT_TRUE(Users().empty());
  }

  // With reconcile, the same check before any update: the stored hash stays.
  ASSERT_EQ(test_support::RunCreateAdmin(ReconcileEnv("long-enough-Admin-pw")).exit_code, 0);
  const std::string stored = StoredHash();
  Env env = ReconcileEnv("Short-pw");
  env["ADMIN_PASSWORD_MIN_LENGTH"] = "12";
  const CommandRun refused = test_support::RunCreateAdmin(env);
  EXPECT_EQ(refused.exit_code, 1);
  ASSERT_FALSE(refused.messages.empty());
  EXPECT_EQ(refused.messages.back(),
            kShort + "8 characters, fewer than ADMIN_PASSWORD_MIN_LENGTH (12)");
  EXPECT_EQ(StoredHash(), stored);
}

// A floor that is no whole number from 1 to 72 is a settings error, before anything is
// sent.
TEST_F(AdminPassword, AFloorThatIsNoWholeNumberFrom1To72IsRefused) {
  for (const char* floor : {"0", "73", "-1", "+8", "8 ", "eight", "99999999999"}) {
    SCOPED_TRACE(floor);
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = "never-used-Admin-pw";
    env["ADMIN_PASSWORD_MIN_LENGTH"] = floor;
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages,
              (Lines{"Failed to read admin password:invalid ADMIN_PASSWORD_MIN_LENGTH \"" +
                     std::string(floor) + "\": want a whole number of characters from 1 to 72"}));
  }
  EXPECT_TRUE(Users().empty());
}

}  // namespace
