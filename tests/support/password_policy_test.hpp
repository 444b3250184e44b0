#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/bcrypt_oracles.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace test_support {

// ADMIN_PASSWORD_POLICY=reconcile against a test server, the same on every server the
// tests run: what each case must hold, checked with an independent bcrypt verifier
// (Python's) and the rows themselves.
class PasswordPolicyTest : public AppDatabaseTest {
 protected:
  using AppDatabaseTest::AppDatabaseTest;

  static inline const std::string kUpdated = "Admin password updated for ID: ";
  static inline const std::string kUnchanged = "Admin password unchanged: the stored hash matches";
  static inline const std::string kLeft =
      "Failed to update admin password:the stored password_hash is left as it is: ";

  Env ReconcileEnv(const std::string& password) const {
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = password;
    env["ADMIN_PASSWORD_POLICY"] = "reconcile";
    return env;
  }

  std::string StoredHash() { return Users().at(0).at(3); }

  // Created with one password; the secret rotated, the stored hash follows it (the new
  // one verifies, the old one no longer); run again, nothing changes.
  void ExpectCreateRotateKeep() {
    const CommandRun created = RunCreateAdmin(ReconcileEnv("first-Rotation-pw"));
    EXPECT_EQ(created.exit_code, 0);
    EXPECT_EQ(CountStartingWith(created.messages, "Admin user created successfully"), 1);
    EXPECT_TRUE(PythonCheckpw("first-Rotation-pw", StoredHash()));

    const CommandRun rotated = RunCreateAdmin(ReconcileEnv("second-Rotation-pw"));
    EXPECT_EQ(rotated.exit_code, 0);
    const std::string id = Users().at(0).at(0);
    EXPECT_EQ(rotated.messages, (Lines{Connected(), "Admin user already exists with ID: " + id,
                                       kUpdated + id, "Database connection closed"}));
    const std::string hash = StoredHash();
    EXPECT_EQ(hash.substr(0, 7), "$2a$14$");
    EXPECT_TRUE(PythonCheckpw("second-Rotation-pw", hash));
    EXPECT_FALSE(PythonCheckpw("first-Rotation-pw", hash));

    const CommandRun kept = RunCreateAdmin(ReconcileEnv("second-Rotation-pw"));
    EXPECT_EQ(kept.exit_code, 0);
    EXPECT_EQ(kept.messages, (Lines{Connected(), "Admin user already exists with ID: " + id,
                                    kUnchanged, "Database connection closed"}));
    EXPECT_EQ(StoredHash(), hash);
    ExpectOneCompleteAdminRow();
  }

  // Hashes another bcrypt wrote, $2b$ and $2y$: verified as they are; kept where they
  // match at this command's cost, made anew at it where they match at a lower one, and
  // replaced where the password differs.
  void ExpectEveryBcryptFormVerified() {
    for (const std::string setting : {"$2b$05$", "$2y$04$", "$2b$14$"}) {
      SCOPED_TRACE(setting);
      ASSERT_EQ(server_.Exec("DELETE FROM `" + db_ + "`.users"), "");
      const std::string foreign =
          PythonHashpw("foreign-Form-pw", setting + "DCq7YPn5Rq63x1Lad4cll.");
      StoreAccount(foreign);
      const CommandRun matched = RunCreateAdmin(ReconcileEnv("foreign-Form-pw"));
      EXPECT_EQ(matched.exit_code, 0);
      const std::string cost = setting.substr(4, 2);
      if (cost == "14") {
        EXPECT_EQ(CountStartingWith(matched.messages, kUnchanged), 1);
        EXPECT_EQ(StoredHash(), foreign);
      } else {
        const std::string id = Users().at(0).at(0);
        EXPECT_EQ(CountStartingWith(matched.messages,
                                    kUpdated + id + " (the stored hash matched, but at cost " +
                                        std::to_string(std::stoi(cost)) + "; now at cost 14)"),
                  1);
        EXPECT_EQ(StoredHash().substr(0, 7), "$2a$14$");
        EXPECT_TRUE(PythonCheckpw("foreign-Form-pw", StoredHash()));
        const CommandRun kept = RunCreateAdmin(ReconcileEnv("foreign-Form-pw"));
        EXPECT_EQ(CountStartingWith(kept.messages, kUnchanged), 1);
      }
      const CommandRun changed = RunCreateAdmin(ReconcileEnv("another-Form-pw"));
      EXPECT_EQ(changed.exit_code, 0);
      EXPECT_EQ(CountStartingWith(changed.messages, kUpdated), 1);
      EXPECT_TRUE(PythonCheckpw("another-Form-pw", StoredHash()));
    }
  }

  // A stored value that is no bcrypt hash (another algorithm, empty, cut short) is
  // never overwritten; an account that may not update the column is refused by the
  // server. Either way: a failure line, status 1, the row as it was.
  void ExpectNothingOverwrittenThatMustNotBe() {
    const std::string cut =
        PythonHashpw("cut-Short-pw", "$2a$04$DCq7YPn5Rq63x1Lad4cll.").substr(0, 40);
    const std::pair<std::string, std::string> stored[] = {
        {"$argon2id$v=19$m=65536,t=3,p=4$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRW",
         "not a bcrypt hash: 66 characters, not 60"},
        {"", "not a bcrypt hash: 0 characters, not 60"},
        {cut, "not a bcrypt hash: 40 characters, not 60"},
    };
    for (const auto& [hash, reason] : stored) {
      SCOPED_TRACE(reason);
      ASSERT_EQ(server_.Exec("DELETE FROM `" + db_ + "`.users"), "");
      StoreAccount(hash);
      const CommandRun run = RunCreateAdmin(ReconcileEnv("never-Stored-pw"));
      EXPECT_EQ(run.exit_code, 1);
      ASSERT_FALSE(run.messages.empty());
      EXPECT_EQ(run.messages.back(), kLeft + reason);
      EXPECT_EQ(StoredHash(), hash);
    }

    ASSERT_EQ(server_.Exec("DELETE FROM `" + db_ + "`.users"), "");
    const std::string old_hash = PythonHashpw("old-Grant-pw", "$2a$04$DCq7YPn5Rq63x1Lad4cll.");
    StoreAccount(old_hash);
    CreateAccount("no_update", "IDENTIFIED BY 'No-update-pw1'");
    Env env = ReconcileEnv("new-Grant-pw");
    env["DB_USER"] = "no_update";
    env["DB_PASSWORD"] = "No-update-pw1";
    const CommandRun refused = RunCreateAdmin(env);
    EXPECT_EQ(refused.exit_code, 1);
    ASSERT_FALSE(refused.messages.empty());
    EXPECT_TRUE(StartsWith(refused.messages.back(), "Failed to update admin password:Error 1142"))
        << refused.messages.back();
    EXPECT_EQ(StoredHash(), old_hash);
  }
};

}  // namespace test_support
