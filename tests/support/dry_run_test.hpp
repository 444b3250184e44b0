/*
 * Runs the command that creates the admin user with DRY_RUN=1 against a live test server and
 * checks, from the server's side, that it wrote nothing. SetUp sends the general log to a table
 * that can be queried; DryEnv then creates the command's account, empties the log and returns the
 * environment; after the run, Sent reads the log back. DryEnv therefore has to come before each
 * run, or the log would still hold the previous run's statements. Of the two long Expect methods,
 * one covers runs that end with exit code 0, the other runs that end with 1.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/bcrypt_oracles.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/scratch_folder.hpp"

namespace test_support {

// DRY_RUN=1 against a test server, the same on every server the tests run: each run
// logs in as an account of its own, and the server's general log shows everything
// that account sent. A dry run must send nothing that writes or locks, whatever it
// finds, and leave the table as it was.
//
// The general log is the server's own: these tests run alone on their server.
class DryRunTest : public AppDatabaseTest {
 protected:
  using AppDatabaseTest::AppDatabaseTest;

  // Serves as the login, as the filter in Sent and as part of the expected "command denied" lines.
  // TearDown drops this account, so the name must belong to no other account on the server.
  static constexpr char kUser[] = "dryrunner";
  static constexpr char kPassword[] = "Dry-runner-pw1";
  // Its 13 characters are counted in the expected line of the case that sets
  // ADMIN_PASSWORD_MIN_LENGTH to 20, so a value of another length must change that line too.
  static constexpr char kAdminPassword[] = "Dry-admin-pw1";
  static inline const std::string kWouldCreate =
      "Dry run: the admin user would be created with email admin@quorlane.com and role admin; "
      "the server accepts the insert (prepared, not executed) and the users table's columns "
      "take it";
  static inline const std::string kNothingWritten = "Dry run: nothing was written";

  // Reads the log's former destination before changing it, because gtest calls TearDown even after
  // a failed assertion here, and TearDown needs the old value.
  void SetUp() override {
    AppDatabaseTest::SetUp();
    // A skip returns just from the function it is raised in, so one raised in the base SetUp has
    // to be asked for here.
    if (IsSkipped()) return;
    log_output_ = server_.Query("SELECT @@GLOBAL.log_output").at(0).at(0);
    ASSERT_EQ(server_.Exec("SET GLOBAL log_output = 'TABLE'"), "");
    ASSERT_EQ(server_.Exec("SET GLOBAL general_log = 1"), "");
  }

  // An empty log_output_ means SetUp stopped before it touched the log, so there is nothing to
  // undo. The log goes off before its destination changes back, which keeps the DROP USER out of
  // the former one.
  void TearDown() override {
    if (log_output_.empty()) return;
    server_.Exec("SET GLOBAL general_log = 0");
    server_.Exec("SET GLOBAL log_output = '" + log_output_ + "'");
    server_.Exec(std::string("DROP USER IF EXISTS '") + kUser + "'@'%'");
  }

  // A dry run as kUser, with `grants` on the users table, and the general log emptied.
  Env DryEnv(const std::string& grants = "SELECT, INSERT, UPDATE") {
    CreateAccount(kUser, std::string("IDENTIFIED BY '") + kPassword + "'", grants);
    // Emptied after earlier runs and before the next, so that what Sent returns for kUser begins
    // with the run that follows.
    EXPECT_EQ(server_.Exec("TRUNCATE TABLE mysql.general_log"), "");
    Env env = BaseEnv();
    env["DB_USER"] = kUser;
    env["DB_PASSWORD"] = kPassword;
    env["ADMIN_PASSWORD"] = kAdminPassword;
    env["DRY_RUN"] = "1";
    return env;
  }

  // What kUser sent since DryEnv: each statement's command (Query, Prepare, Execute,
  // ...) and text.
  std::vector<std::vector<std::string>> Sent() {
    // The log's user_host reads like dryrunner[dryrunner] @ host, so the pattern dryrunner[%
    // leaves out an account whose name merely begins the same. What the test itself sends through
    // server_ stays out too, as it comes from another account.
    return server_.Query(
        "SELECT command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log "
        "WHERE user_host LIKE '" +
        std::string(kUser) + "[%' ORDER BY event_time");
  }

  // The run connected as kUser (the log shows its statements), and sent nothing that
  // writes or locks: no statement executed that changes data, ends a transaction or
  // takes the lock.
  void ExpectNothingSentThatWrites() {
    const auto sent = Sent();
    // Guards against passing on an empty log, where the loop below would check nothing. SELECT
    // DATABASE() among the statements is the proof that the run got in and was logged.
    bool connected = false;
    for (const auto& statement : sent) {
      std::string text = statement.at(1);
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      connected |= text == "SELECT DATABASE()";
      // Preparing changes no row, and a dry run prepares its insert or update so that the server
      // checks it. An Execute row carries the statement's text as well, so a Prepare of INSERT
      // INTO users is passed over here, but an Execute of it fails below.
      if (statement.at(0) == "Prepare" || statement.at(0) == "Close stmt") continue;
      for (const char* writes : {"INSERT", "UPDATE", "DELETE", "REPLACE", "COMMIT", "SET GLOBAL"}) {
        EXPECT_FALSE(text.starts_with(writes)) << statement.at(0) << ": " << statement.at(1);
      }
      // Looked for anywhere in the text, since GET_LOCK is a function called inside a statement,
      // as in SELECT GET_LOCK(...), and not a leading word.
      EXPECT_EQ(text.find("GET_LOCK"), std::string::npos) << statement.at(1);
    }
    EXPECT_TRUE(connected) << "the general log holds nothing of " << kUser;
  }

  // Absent, found, found with reconcile (its password changed, or not), a password to
  // generate: each says what a real run would do, in its own line and event, and
  // the table and the general log show that nothing was written.
  void ExpectEveryPathChecksAndWritesNothing() {
    {
      SCOPED_TRACE("absent");
      Env env = DryEnv();
      const CommandRun run = RunCreateAdmin(env);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.messages,
                (Lines{Connected(), kWouldCreate, kNothingWritten, "Database connection closed"}));
      EXPECT_TRUE(Users().empty());
      ExpectNothingSentThatWrites();
      // A run that sent no insert at all would pass the check above too. This shows that the
      // message about the server accepting the insert rests on a real Prepare.
      bool prepared = false;
      for (const auto& statement : Sent()) {
        prepared |=
            statement.at(0) == "Prepare" && statement.at(1).starts_with("INSERT INTO users");
      }
      EXPECT_TRUE(prepared) << "the insert was never prepared";
    }
    {
      SCOPED_TRACE("absent, a password to generate");
      const ScratchFolder scratch("dry-run");
      const std::string file = (scratch / "admin-password").string();
      Env env = DryEnv();
      env.erase("ADMIN_PASSWORD");
      // Under Wine the command reaches the same file through drive Z:, while the check below that
      // no file appeared uses the path as this process sees it.
      env["ADMIN_PASSWORD_GENERATE_FILE"] = RunningUnderWine() ? "Z:" + file : file;
      env["LOG_FORMAT"] = "json";
      const CommandRun run = RunCreateAdmin(env);
      EXPECT_EQ(run.exit_code, 0);
      // Fatal, because the lines below index into the objects: the three dry-run events are at 1
      // to 3, with one record before and one after them.
      ASSERT_EQ(run.objects.size(), 5u);
      EXPECT_EQ(run.objects[1].at("event"), "dry_run_admin_would_be_created");
      EXPECT_EQ(run.objects[1].at("email"), kAdminEmail);
      EXPECT_EQ(run.objects[1].at("role"), "admin");
      EXPECT_EQ(run.objects[2].at("event"), "dry_run_admin_password_would_be_generated");
      EXPECT_EQ(run.objects[2].at("file"), env["ADMIN_PASSWORD_GENERATE_FILE"]);
      EXPECT_EQ(run.objects[3].at("event"), "dry_run_finished");
      EXPECT_FALSE(std::ifstream(file).good()) << "a file was created";
      ExpectNothingSentThatWrites();
    }
    // The blocks above need an empty table, so the account is stored only now. Its hash has cost
    // 4, below the command's 14, which the second reconcile case relies on.
    StoreAccount(PythonHashpw("Stored-admin-pw1", "$2a$04$DCq7YPn5Rq63x1Lad4cll."));
    const auto stored = Users();
    const std::string id = stored.at(0).at(0);
    const std::string found = "Admin user already exists with ID: " + id;
    {
      SCOPED_TRACE("found");
      // SELECT alone and no password must be enough here: with the account found and no reconcile
      // asked for, there is nothing to insert, update or hash.
      Env env = DryEnv("SELECT");
      env.erase("ADMIN_PASSWORD");
      const CommandRun run = RunCreateAdmin(env);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.messages,
                (Lines{Connected(), found, kNothingWritten, "Database connection closed"}));
      ExpectNothingSentThatWrites();
    }
    struct Reconcile {
      const char* password;
      std::string line;
    };
    // The first case matches a hash at cost 14, so nothing would change. The second has the same
    // password against the cost 4 hash, which a real run would make anew; the third has a
    // different password, so its line names no cost.
    for (const Reconcile& c :
         {Reconcile{"Stored-admin-pw1", "Admin password unchanged: the stored hash matches"},
          Reconcile{"Stored-admin-pw1",
                    "Dry run: the admin password would be updated for ID: " + id +
                        " (the stored hash matched, but at cost 4; now at cost 14); the server "
                        "accepts the update (prepared, not executed)"},
          Reconcile{"Another-admin-pw1",
                    "Dry run: the admin password would be updated for ID: " + id +
                        "; the server accepts the update (prepared, not "
                        "executed)"}}) {
      SCOPED_TRACE(c.line);
      Env env = DryEnv();
      env["ADMIN_PASSWORD"] = c.password;
      env["ADMIN_PASSWORD_POLICY"] = "reconcile";
      if (c.line.starts_with("Admin password unchanged")) {
        // Stored at this command's cost, the matching password changes nothing.
        ASSERT_EQ(server_.Exec("UPDATE `" + db_ + "`.users SET password_hash = '" +
                               PythonHashpw(c.password, "$2a$14$DCq7YPn5Rq63x1Lad4cll.") + "'"),
                  "");
      } else {
        // Puts the cost 4 hash back, since the first case left one at cost 14.
        ASSERT_EQ(server_.Exec("UPDATE `" + db_ + "`.users SET password_hash = '" +
                               stored.at(0).at(3) + "'"),
                  "");
      }
      // Read after this case's hash is in place, so the comparison covers the run alone.
      const auto before = Users();
      const CommandRun run = RunCreateAdmin(env);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.messages,
                (Lines{Connected(), found, c.line, kNothingWritten, "Database connection closed"}));
      EXPECT_EQ(Users(), before);
      ExpectNothingSentThatWrites();
    }
  }

  // Each thing a real run would fail on ends the dry run with the line the real run
  // gives at that step, and nothing written.
  void ExpectEachFailureSaidAsARealRunSaysIt() {
    const ScratchFolder scratch("dry-run");
    const std::string taken = (scratch / "taken").string();
    // The temporary stream closes at the end of this statement, so the content is written out
    // before a run can look at the file.
    std::ofstream(taken) << "someone's\n";
    const std::string named = RunningUnderWine() ? "Z:" + taken : taken;
    struct Case {
      const char* what;
      std::vector<std::string> change;  // statements on the test's database first
      std::string grants;
      Env env;  // over DryEnv; an empty value unsets
      // The beginning of the last message; what follows can vary, such as a host name or the
      // reason a file could not be created.
      std::string line;
    };
    // MySQL's error for a right missing on a table. The lines built from it stop after the user
    // name, before the host, which depends on where the command connects from.
    const std::string denied = "Error 1142 (42000): ";
    // Five cases break the table, two withhold a right and four have unusable settings. Two sit
    // right at a limit: a bcrypt hash has 60 characters, so VARCHAR(59) is one short, and a
    // password of 73 bytes is one over bcrypt's 72.
    const Case cases[] = {
        {"no users table",
         {"DROP TABLE users"},
         "SELECT, INSERT",
         {},
         "Failed to create admin user:Error 1146 (42S02): Table '" + db_ + ".users' doesn't exist"},
        {"a column missing",
         {"ALTER TABLE users DROP COLUMN verified"},
         "SELECT, INSERT",
         {},
         "Failed to create admin user:Error 1054 (42S22): Unknown column 'verified' in "},
        {"password_hash too short",
         {"ALTER TABLE users MODIFY password_hash VARCHAR(59) NOT NULL"},
         "SELECT, INSERT",
         {},
         "Failed to create admin user:users.password_hash holds at most 59 characters, but the "
         "insert writes 60 there (a bcrypt hash)"},
        {"a role the column cannot hold",
         {"ALTER TABLE users MODIFY role ENUM('user','editor') NOT NULL DEFAULT 'user'"},
         "SELECT, INSERT",
         {},
         "Failed to create admin user:users.role is enum('user','editor'), which cannot hold "
         "'admin' the insert writes"},
        {"a column without a default",
         {"ALTER TABLE users ADD COLUMN created_by INT NOT NULL"},
         "SELECT, INSERT",
         {},
         "Failed to create admin user:users.created_by has no default and takes no NULL, but "
         "the insert leaves it out"},
        {"no INSERT right",
         {},
         "SELECT",
         {},
         "Failed to create admin user:" + denied + "INSERT command denied to user '" + kUser},
        {"no UPDATE right, with reconcile",
         {"INSERT INTO users (name, email, password_hash, role, verified) VALUES ('Admin User', "
          "'admin@quorlane.com', '" +
          PythonHashpw("Stored-admin-pw1", "$2a$04$DCq7YPn5Rq63x1Lad4cll.") + "', 'admin', true)"},
         "SELECT, INSERT",
         {{"ADMIN_PASSWORD_POLICY", "reconcile"}},
         "Failed to update admin password:" + denied + "UPDATE command denied to user '" + kUser},
        {"no password",
         {},
         "SELECT, INSERT",
         {{"ADMIN_PASSWORD", ""}},
         "Failed to read admin password:ADMIN_PASSWORD is not set or empty"},
        {"a password under the floor",
         {},
         "SELECT, INSERT",
         {{"ADMIN_PASSWORD_MIN_LENGTH", "20"}},
         "Failed to read admin password:ADMIN_PASSWORD has 13 characters, fewer than "
         "ADMIN_PASSWORD_MIN_LENGTH (20)"},
        {"a password too long",
         {},
         "SELECT, INSERT",
         {{"ADMIN_PASSWORD", std::string(73, 'p')}},
         "Failed to hash password:bcrypt: password length exceeds 72 bytes"},
        {"a file at the path to generate into",
         {},
         "SELECT, INSERT",
         {{"ADMIN_PASSWORD", ""}, {"ADMIN_PASSWORD_GENERATE_FILE", named}},
         "Failed to generate admin password:ADMIN_PASSWORD_GENERATE_FILE \"" + named + "\": "},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The case before may have dropped or altered the table, so each one starts by asking for
      // the database again.
      server_.CreateAppDatabase(db_);
      // Comes before the changes, because MySQL refuses to grant rights on a table that does not
      // exist, while rights already granted outlast a DROP TABLE.
      Env env = DryEnv(c.grants);
      for (const std::string& change : c.change) {
        // The changes name users without a database, so one has to be selected first.
        ASSERT_EQ(server_.Exec("USE `" + db_ + "`"), "");
        ASSERT_EQ(server_.Exec(change), "") << change;
      }
      // With the table dropped there is nothing to compare, and the query below would fail.
      const bool table = std::string(c.what) != "no users table";
      const std::string everything = "SELECT * FROM `" + db_ + "`.users ORDER BY 1";
      const auto before =
          table ? server_.Query(everything) : std::vector<std::vector<std::string>>{};
      for (const auto& [name, value] : c.env) {
        if (value.empty()) {
          env.erase(name);
        } else {
          env[name] = value;
        }
      }
      const CommandRun run = RunCreateAdmin(env);
      EXPECT_EQ(run.exit_code, 1);
      ASSERT_FALSE(run.messages.empty());
      EXPECT_TRUE(StartsWith(run.messages.back(), c.line));
      EXPECT_EQ(CountStartingWith(run.messages, kNothingWritten), 0);
      if (table) {
        EXPECT_EQ(server_.Query(everything), before);
      }
      ExpectNothingSentThatWrites();
    }
    {
      // A replica, say: the insert would be refused, so the check is too.
      SCOPED_TRACE("a read-only server");
      server_.CreateAppDatabase(db_);
      const Env env = DryEnv("SELECT, INSERT");
      // Makes the server writable again when the block is left, also when an ASSERT returns early.
      // It is declared before read_only is set, so no exit in between can leave the server
      // read-only for later tests.
      struct Writable {
        TestServer& server;
        ~Writable() { server.Exec("SET GLOBAL read_only = 0"); }
      } writable{server_};
      ASSERT_EQ(server_.Exec("SET GLOBAL read_only = 1"), "");
      const CommandRun run = RunCreateAdmin(env);
      EXPECT_EQ(run.exit_code, 1);
      ASSERT_FALSE(run.messages.empty());
      EXPECT_TRUE(
          StartsWith(run.messages.back(), "Failed to create admin user:the server is read-only ("));
      ExpectNothingSentThatWrites();
    }
    // The file that stood at the path to generate into must still hold its first content after the
    // runs.
    std::ifstream kept(taken);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "someone's");
  }

 private:
  // The server's log_output from before the test; empty until SetUp has read it, which TearDown
  // takes as nothing to restore.
  std::string log_output_;
};

}  // namespace test_support
