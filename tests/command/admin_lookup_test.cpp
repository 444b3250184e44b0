// The lookup decides whether an account is created: only a lookup that shows the
// account cannot be there leads to an insert, and an insert the table would cut short
// fails instead of leaving an account that cannot log in.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace {

using test_support::CommandRun;
using test_support::Env;
using test_support::kAdminEmail;
using test_support::Lines;
using test_support::StartsWith;

class AdminLookup : public test_support::AppDatabaseTest {
 protected:
  void TearDown() override {
    if (saved_sql_mode_) server_.Exec("SET GLOBAL sql_mode = '" + *saved_sql_mode_ + "'");
    if (autocommit_off_) server_.Exec("SET GLOBAL autocommit = 1, GLOBAL init_connect = ''");
  }

  // Replaces the users table with one of the given column definitions.
  void UsersTable(const std::string& columns) {
    ASSERT_EQ(server_.Exec("DROP TABLE `" + db_ + "`.users"), "");
    ASSERT_EQ(server_.Exec("CREATE TABLE `" + db_ + "`.users (" + columns + ")"), "");
  }

  // An account that may log in from anywhere with `grants` ("SELECT, INSERT") on the
  // users table alone; the environment to run as it.
  Env AccountWith(const std::string& grants) {
    CreateAccount("lookup_user", "IDENTIFIED BY 'lookup-User-pw'", grants);
    Env env = BaseEnv();
    env["DB_USER"] = "lookup_user";
    env["DB_PASSWORD"] = "lookup-User-pw";
    return env;
  }

  // As old installations still run: values that do not fit are cut with a warning.
  void NonStrictServer() {
    saved_sql_mode_ = server_.Query("SELECT @@GLOBAL.sql_mode")[0][0];
    ASSERT_EQ(server_.Exec("SET GLOBAL sql_mode = ''"), "");
  }

  // A DBA's setting: sessions start inside a transaction that only COMMIT keeps.
  void AutocommitOff(const std::string& how) {
    autocommit_off_ = true;
    ASSERT_EQ(server_.Exec(how), "");
  }

  std::optional<std::string> saved_sql_mode_;
  bool autocommit_off_ = false;
};

TEST_F(AdminLookup, IdsOfAnyKindAreReportedInFullAndNeverLeadToASecondAccount) {
  struct Case {
    const char* name;
    std::string id_column;
    std::string id;  // as reported; a pattern when it ends in "..."
  };
  const Case cases[] = {
      {"BIGINT UNSIGNED above the signed range", "id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY",
       "9223372036854775810"},
      {"CHAR(36) filled with a UUID", "id CHAR(36) PRIMARY KEY DEFAULT (UUID())", "..."},
      {"BINARY(16) filled with a UUID",
       "id BINARY(16) PRIMARY KEY DEFAULT (UNHEX(REPLACE(UUID(), '-', '')))", "0x..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsersTable(c.id_column +
               ", name VARCHAR(255), email VARCHAR(255), password_hash VARCHAR(255), "
               "role VARCHAR(32), verified BOOLEAN");
    server_.Exec("ALTER TABLE `" + db_ + "`.users AUTO_INCREMENT = 9223372036854775810");
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = "any-id-Admin-pw";
    const CommandRun created = test_support::RunCreateAdmin(env);
    EXPECT_EQ(created.exit_code, 0);
    ASSERT_EQ(created.messages.size(), 5u);

    const auto rows = server_.Query(
        "SELECT IF(id REGEXP '^[0-9a-f-]{36}$' OR id REGEXP '^[0-9]+$', "
        "id, CONCAT('0x', HEX(id))) FROM `" +
        db_ + "`.users");
    ASSERT_EQ(rows.size(), 1u);
    const std::string& id = rows[0][0];
    if (c.id == "...") {
      EXPECT_EQ(id.size(), 36u);
    } else if (c.id == "0x...") {
      EXPECT_EQ(id.size(), 34u);
    } else {
      EXPECT_EQ(id, c.id);
    }
    EXPECT_EQ(created.messages[1], "Admin user created successfully with ID: " + id);

    env.erase("ADMIN_PASSWORD");
    const CommandRun found = test_support::RunCreateAdmin(env);
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(found.messages, (Lines{Connected(), "Admin user already exists with ID: " + id,
                                     "Database connection closed"}));
    EXPECT_EQ(Users().size(), 1u);
  }
}

TEST_F(AdminLookup, ALookupTheServerRefusesCreatesNothing) {
  // INSERT without SELECT: the lookup cannot tell whether the account exists.
  ASSERT_EQ(server_.Exec("INSERT INTO `" + db_ +
                         "`.users (name, email, password_hash) VALUES ('Admin', '" + kAdminEmail +
                         "', 'x')"),
            "");
  Env env = AccountWith("INSERT");
  for (const bool with_password : {true, false}) {
    SCOPED_TRACE(with_password ? "ADMIN_PASSWORD set" : "ADMIN_PASSWORD unset");
    if (with_password) {
      env["ADMIN_PASSWORD"] = "never-hashed-Admin-pw";
    } else {
      env.erase("ADMIN_PASSWORD");
    }
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0], Connected());
    const std::string refused =
        "Failed to look up admin user:Error 1142 (42000): SELECT command denied to user "
        "'lookup_user'@'localhost' for table ";
    EXPECT_TRUE(StartsWith(run.messages[1], refused));
  }
  EXPECT_EQ(Users().size(), 1u);
}

TEST_F(AdminLookup, SelectAndInsertOnTheUsersTableAreAllTheCommandNeeds) {
  Env env = AccountWith("SELECT, INSERT");
  env["ADMIN_PASSWORD"] = "least-privilege-Admin-pw";
  const CommandRun created = test_support::RunCreateAdmin(env);
  EXPECT_EQ(created.exit_code, 0);
  ASSERT_EQ(created.messages.size(), 5u);
  EXPECT_EQ(created.messages[1], "Admin user created successfully with ID: 1");
  env.erase("ADMIN_PASSWORD");
  const CommandRun found = test_support::RunCreateAdmin(env);
  EXPECT_EQ(found.messages, (Lines{Connected(), "Admin user already exists with ID: 1",
                                   "Database connection closed"}));
  ExpectOneCompleteAdminRow();
}

TEST_F(AdminLookup, CreatedIsReportedOnlyForARowThatIsStored) {
  struct Case {
    const char* how;
    bool as_root;  // init_connect does not apply to accounts with SUPER
    bool stored;   // false: the run must fail and leave no row
  };
  const Case cases[] = {
      {"SET GLOBAL autocommit = 0", true, true},
      {"SET GLOBAL init_connect = 'SET autocommit = 0'", false, true},
      // Setting autocommit ends no transaction that is already open.
      {"SET GLOBAL init_connect = 'START TRANSACTION'", false, true},
      {"SET GLOBAL init_connect = 'BEGIN'", false, true},
      // An XA transaction cannot be committed by COMMIT at all.
      {"SET GLOBAL init_connect = \"XA START 'create-admin-test'\"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(server_.Exec("DELETE FROM `" + db_ + "`.users"), "");
    ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users AUTO_INCREMENT = 1"), "");
    Env env = c.as_root ? BaseEnv() : AccountWith("SELECT, INSERT");
    AutocommitOff(c.how);
    env["ADMIN_PASSWORD"] = "stored-Admin-pw";
    const CommandRun created = test_support::RunCreateAdmin(env);
    if (!c.stored) {
      EXPECT_EQ(created.exit_code, 1);
      ASSERT_FALSE(created.messages.empty());
      EXPECT_TRUE(StartsWith(created.messages.back(), "Failed to ")) << created.messages.back();
      EXPECT_TRUE(Users().empty());
      ASSERT_EQ(server_.Exec("SET GLOBAL autocommit = 1, GLOBAL init_connect = ''"), "");
      continue;
    }
    EXPECT_EQ(created.exit_code, 0);
    ASSERT_EQ(created.messages.size(), 5u);
    EXPECT_EQ(created.messages[1], "Admin user created successfully with ID: 1");
    ExpectOneCompleteAdminRow();
    const CommandRun found = test_support::RunCreateAdmin(env);
    EXPECT_EQ(found.messages, (Lines{Connected(), "Admin user already exists with ID: 1",
                                     "Database connection closed"}));
    EXPECT_EQ(Users().size(), 1u);
    ASSERT_EQ(server_.Exec("SET GLOBAL autocommit = 1, GLOBAL init_connect = ''"), "");
  }
}

TEST_F(AdminLookup, ATableWithoutAnIdColumnIsNeverTakenForAnEmptyOne) {
  // The insert never names `id`: a table keyed otherwise would take a new account on
  // every run.
  UsersTable(
      "user_id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(255), email VARCHAR(255), "
      "password_hash VARCHAR(255), role VARCHAR(32), verified BOOLEAN");
  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = "keyed-Admin-pw";
  for (int run_number = 1; run_number <= 3; ++run_number) {
    SCOPED_TRACE(run_number);
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0], Connected());
    const std::string refused =
        "Failed to look up admin user:Error 1054 (42S22): Unknown column 'id'";
    EXPECT_TRUE(StartsWith(run.messages[1], refused));
  }
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM `" + db_ + "`.users")[0][0], "0");
}

TEST_F(AdminLookup, AnInsertTheTableWouldCutShortFailsEvenOnANonStrictServer) {
  NonStrictServer();
  struct Case {
    const char* name;
    std::string columns;
    std::string error;  // prefix of the fatal line's cause
  };
  const Case cases[] = {
      {"password_hash too short for a hash", "password_hash VARCHAR(50), role VARCHAR(32)",
       "Error 1406 (22001): Data too long for column 'password_hash'"},
      {"role without 'admin'",
       "password_hash VARCHAR(255), role ENUM('user', 'editor') DEFAULT 'user'",
       "Error 1265 (01000): Data truncated for column 'role'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsersTable("id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(255), email VARCHAR(255), " +
               c.columns + ", verified BOOLEAN");
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = "strict-Admin-pw";
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.messages.size(), 2u);
    const std::string expected = "Failed to create admin user:" + c.error;
    EXPECT_TRUE(StartsWith(run.messages[1], expected));
    EXPECT_TRUE(Users().empty());
  }
}

}  // namespace
