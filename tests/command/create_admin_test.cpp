// Black-box tests: the real create-admin binary against the real MariaDB server that
// the test run started.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/bcrypt_oracles.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::Env;
using test_support::kOpenFailed;
using test_support::kPingFailed;
using test_support::Lines;
using test_support::StartsWith;

using test_support::ClosedPort;
using test_support::kAdminEmail;

// Runs the program as a child with exactly the settings a test passes, then compares exit code,
// log lines and stored rows. The base fixture supplies the server, the database `db_` and the
// settings that reach it; BaseEnv() holds no ADMIN_PASSWORD, so a test that needs one adds it.
class CreateAdminCommand : public test_support::AppDatabaseTest {
 protected:
  CommandRun RunCommand(const Env& env, const std::vector<std::string>& args = {}) {
    return test_support::RunCreateAdmin(env, args);
  }
};

TEST_F(CreateAdminCommand, CreatesTheAccountThenFindsItOnLaterRuns) {
  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = "first-Admin-pass";
  const CommandRun created = RunCommand(env);
  EXPECT_EQ(created.exit_code, 0);
  EXPECT_EQ(created.messages, (Lines{Connected(), "Admin user created successfully with ID: 1",
                                     std::string("Email: ") + kAdminEmail, "Role: admin",
                                     "Database connection closed"}));

  ExpectOneCompleteAdminRow();
  const auto users = Users();
  // Users() gives each row as strings: index 0 is the id and index 3 the password hash.
  EXPECT_EQ(users[0][0], "1");
  const std::string& hash = users[0][3];
  // crypt takes the cost and salt from the hash it is given as its setting, so the right password
  // reproduces the stored string exactly and a wrong one gives another string.
  EXPECT_EQ(test_support::CryptR("first-Admin-pass", hash), hash);

  // Found: the password is not needed and not read, and nothing changes.
  env.erase("ADMIN_PASSWORD");
  // Two runs, so that a change made by the first find would show in the second or in the
  // comparison of rows below.
  for (int i = 0; i < 2; ++i) {
    const CommandRun found = RunCommand(env);
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(found.messages, (Lines{Connected(), "Admin user already exists with ID: 1",
                                     "Database connection closed"}));
  }
  // Compares whole rows with those read after the creation, so a hash rewritten by a later run
  // would fail here even if it still matched the password.
  EXPECT_EQ(Users(), users);
}

TEST_F(CreateAdminCommand, IgnoresCommandLineArguments) {
  // Exec returns the server's error text, empty on success. The id 41 is given outright, so the ID
  // in the message must come from this row rather than from a new insert.
  ASSERT_EQ(server_.Exec("INSERT INTO `" + db_ +
                         "`.users (id, name, email, password_hash) "
                         "VALUES (41, 'Admin', '" +
                         kAdminEmail + "', 'x')"),
            "");
  // An argument taken as an option would end the run early or add output; exit code 0 and exactly
  // the usual lines show that none was.
  const CommandRun run = RunCommand(BaseEnv(), {"--help", "-v", "ADMIN_PASSWORD=x"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.messages, (Lines{Connected(), "Admin user already exists with ID: 41",
                                 "Database connection closed"}));
}

TEST_F(CreateAdminCommand, ReportsTheFirstRowWhenSeveralHaveTheAdminEmail) {
  // Only a table without a unique index on email can hold several.
  ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users DROP INDEX users_email"), "");
  // Id 3 comes first in the table but has another email, so the lookup must select by email and
  // then take the lower of 7 and 9.
  ASSERT_EQ(server_.Exec("INSERT INTO `" + db_ +
                         "`.users (id, name, email, password_hash) "
                         "VALUES (3, 'Someone', 'someone@example.com', 'x'), "
                         "(7, 'Admin A', '" +
                         kAdminEmail +
                         "', 'x'), "
                         "(9, 'Admin B', '" +
                         kAdminEmail + "', 'x')"),
            "");
  Env env = BaseEnv();
  // With a password at hand, a run that missed the existing rows could go on to create an account;
  // the row count at the end would then be 4.
  env["ADMIN_PASSWORD"] = "unused-password";
  const CommandRun run = RunCommand(env);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.messages, (Lines{Connected(), "Admin user already exists with ID: 7",
                                 "Database connection closed"}));
  EXPECT_EQ(Users().size(), 3u);
}

TEST_F(CreateAdminCommand, RefusesToCreateTheAccountWithoutAnAdminPassword) {
  // Unset and empty must end in the same message: an empty value counts as no password, not as a
  // password of length zero.
  for (const bool set_but_empty : {false, true}) {
    SCOPED_TRACE(set_but_empty ? "ADMIN_PASSWORD empty" : "ADMIN_PASSWORD unset");
    Env env = BaseEnv();
    if (set_but_empty) env["ADMIN_PASSWORD"] = "";
    const CommandRun run = RunCommand(env);
    EXPECT_EQ(run.exit_code, 1);
    // Connected() comes first because the password is read after connecting. A failed run ends
    // with its fatal line, without the line about the closed connection.
    EXPECT_EQ(
        run.messages,
        (Lines{Connected(), "Failed to read admin password:ADMIN_PASSWORD is not set or empty"}));
    EXPECT_TRUE(Users().empty());
  }
}

TEST_F(CreateAdminCommand, AcceptsPasswordsUpTo72BytesAndRefusesLongerOnes) {
  Env env = BaseEnv();
  // 24 + 16 + 4 + 29 = 73 bytes, but 71 characters, since each é takes two bytes. A limit that
  // counted characters would let this password through.
  env["ADMIN_PASSWORD"] = std::string(24, 'x') + std::string(16, 'y') + "\xc3\xa9\xc3\xa9" +
                          std::string(29, 'z');  // 73 bytes
  const CommandRun refused = RunCommand(env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(
      refused.messages,
      (Lines{Connected(), "Failed to hash password:bcrypt: password length exceeds 72 bytes"}));
  EXPECT_TRUE(Users().empty());

  // Drops one 'z', which leaves 72 bytes: the longest password accepted. The same environment is
  // used again, so length is the one difference between the two runs.
  env["ADMIN_PASSWORD"].pop_back();  // 72 bytes
  const CommandRun created = RunCommand(env);
  EXPECT_EQ(created.exit_code, 0);
  const auto users = Users();
  ASSERT_EQ(users.size(), 1u);
  // Checked by another bcrypt implementation, so the stored hash must work outside the program
  // that wrote it.
  EXPECT_TRUE(test_support::PythonCheckpw(env["ADMIN_PASSWORD"], users[0][3]));
}

// Said at once, with or without a password to create the account with: nothing
// asks for one, and nothing hashes one, where the table is missing.
TEST_F(CreateAdminCommand, ReportsTheServerErrorWhenTheUsersTableIsMissing) {
  ASSERT_EQ(server_.Exec("DROP TABLE `" + db_ + "`.users"), "");
  // The empty password matters most: had the run read the password before touching the table, it
  // would report a missing password instead of error 1146.
  for (const char* password : {"table-less", ""}) {
    SCOPED_TRACE(password);
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = password;
    const CommandRun run = RunCommand(env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages,
              (Lines{Connected(), "Failed to create admin user:Error 1146 (42S02): Table '" + db_ +
                                      ".users' doesn't exist"}));
  }
}

TEST_F(CreateAdminCommand, FailsToConnectWithOneFatalLineNamingTheStep) {
  struct Case {
    const char* name;
    Env overrides;
    // The trailing dots mark text that differs between systems or library builds, such as an error
    // number; they are not part of the expected line.
    std::string message;  // a prefix when it ends in "..."
  };
  const Case cases[] = {
      {"server not listening",
       {{"DB_PORT", ClosedPort()}},
       kPingFailed + "Can't connect to server on '127.0.0.1' ..."},
      {"wrong password",
       {{"DB_PASSWORD", "wrong-Pa55word"}},
       kPingFailed + "Error 1045 (28000): Access denied for user 'root'@'localhost' "
                     "(using password: YES)"},
      {"unknown database",
       {{"DB_NAME", "no_such_db"}},
       kPingFailed + "Error 1049 (42000): Unknown database 'no_such_db'"},
      {"unknown user",
       {{"DB_USER", "nobody"}, {"DB_PASSWORD", "whatever-pw"}},
       kPingFailed + "Error 1045 (28000): Access denied for user 'nobody'@'localhost' "
                     "(using password: YES)"},
      {"port not a number",
       {{"DB_PORT", "abc"}},
       kOpenFailed + "invalid port \"abc\": "
                     "want a number from 1 to 65535"},
      {"host that does not resolve",
       {{"DB_HOST", "no-such-host.invalid"}},
       kPingFailed + "Unknown server host 'no-such-host.invalid' ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = BaseEnvWith(c.overrides);
    // emplace leaves an existing key alone, so a case that set its own ADMIN_PASSWORD would keep
    // it.
    env.emplace("ADMIN_PASSWORD", "never-used-pw");
    const CommandRun run = RunCommand(env);
    EXPECT_EQ(run.exit_code, 1);
    // Exactly one line: the connection fails before the "connected" line is logged, and nothing
    // follows the fatal one.
    ASSERT_EQ(run.messages.size(), 1u);
    const std::string& line = run.messages[0];
    // Cuts the three dots off the expected text and compares as many characters of the line. For
    // "Unknown server host 'no-such-host.invalid' ..." the comparison ends after the space behind
    // the closing quote.
    if (c.message.ends_with("...")) {
      EXPECT_EQ(line.substr(0, c.message.size() - 3), c.message.substr(0, c.message.size() - 3));
    } else {
      EXPECT_EQ(line, c.message);
    }
  }
  // A refused connection reads the same, with the system's cause, whether the client
  // library dials or the command's own TLS check does.
  Lines refused;
  // Taken once for both modes: the port is part of the message, and the two lines are compared as
  // a whole.
  const std::string port = ClosedPort();
  for (const char* mode : {"DISABLED", "REQUIRED"}) {
    Env env = BaseEnv();
    env["DB_PORT"] = port;
    env["DB_SSL_MODE"] = mode;
    const CommandRun run = RunCommand(env);
    ASSERT_EQ(run.messages.size(), 1u);
    refused.push_back(run.messages[0]);
  }
  EXPECT_EQ(refused[0], refused[1]);
  // 111 is Linux's number for a refused connection and 10061 the Windows sockets one, which the
  // Windows program reports under wine.
  EXPECT_TRUE(StartsWith(refused[0], kPingFailed + "Can't connect to server on '127.0.0.1' (" +
                                         (test_support::RunningUnderWine() ? "10061" : "111") +
                                         "): connection refused at 127.0.0.1:" + port))
      << refused[0];
  EXPECT_TRUE(Users().empty());
}

// Whether this test runs in a container, by the marks that show it, read here
// independently of the command.
bool TestInContainer() {
  // Marker files that Docker and Podman leave in a container's root. They are looked at first
  // because the cgroup file may show no more than "/" inside a container.
  if (fs::exists("/.dockerenv") || fs::exists("/run/.containerenv")) return true;
  // If the file cannot be opened, the text stays empty, no mark is found and the answer is false.
  std::ifstream groups("/proc/1/cgroup");
  const std::string text((std::istreambuf_iterator<char>(groups)),
                         std::istreambuf_iterator<char>());
  for (const char* mark : {"docker", "kubepods", "containerd", "libpod"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

// After the client library's words, the cause in words and the address tried, and a
// hint for the common traps.
TEST_F(CreateAdminCommand, ConnectionFailuresSayTheCauseInWordsAndTheAddressTried) {
  const bool wine = test_support::RunningUnderWine();
  const std::string port = ClosedPort();
  // Expected for the refused connection alone, and there only if this test itself runs in a
  // container and not under wine; elsewhere the line must end right after the port.
  const std::string container =
      "; inside a container, 127.0.0.1 is the container itself: set DB_HOST to the "
      "database's host name";
  struct Case {
    const char* name;
    Env settings;
    // Start and end of the line are checked, and the client library's own words between them are
    // left open, since they vary with the library.
    std::string end;  // how the line ends
  };
  const Case cases[] = {
      {"nothing listens",
       {{"DB_PORT", port}},
       "connection refused at 127.0.0.1:" + port + (TestInContainer() && !wine ? container : "")},
      {"a name that does not resolve",
       {{"DB_HOST", "no-such-host.invalid"}},
       ": the name no-such-host.invalid does not resolve"},
      {"a port in the host",
       {{"DB_HOST", "127.0.0.1:" + port}},
       ": the name 127.0.0.1:" + port +
           " does not resolve; DB_HOST holds a port: put it in DB_PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No ADMIN_PASSWORD is given: the connection fails before one would be read.
    const CommandRun run = RunCommand(BaseEnvWith(c.settings));
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(run.messages[0], kPingFailed)) << run.messages[0];
    EXPECT_TRUE(run.messages[0].ends_with(c.end)) << run.messages[0];
  }
}

TEST_F(CreateAdminCommand, TreatsEmptySettingsAsUnset) {
  // The defaults: root without a password on 127.0.0.1, database quorlane. Only the
  // port must differ from its default, since the test server has a port of its own.
  server_.CreateAppDatabase("quorlane");
  // Built from nothing rather than from BaseEnv(), whose filled-in settings would hide the
  // defaults under test.
  const Env env = {{"DB_HOST", ""}, {"DB_PORT", server_.port()},
                   {"DB_USER", ""}, {"DB_PASSWORD", ""},
                   {"DB_NAME", ""}, {"ADMIN_PASSWORD", "defaults-pw"}};
  const CommandRun run = RunCommand(env);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages[0], "Successfully connected to MySQL database: quorlane");
  // Looks in quorlane itself, so the row must have landed in the default database and not merely
  // been reported.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM quorlane.users WHERE email = '" +
                          std::string(kAdminEmail) + "'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // This database has a fixed name, apart from the fixture's `db_`, so the test drops it itself.
  server_.Exec("DROP DATABASE quorlane");
}

TEST_F(CreateAdminCommand, ConnectsOverTcpAlsoForLocalhost) {
  // The server's socket lies in its temporary folder, so only TCP can reach it.
  Env env = BaseEnv();
  env["DB_HOST"] = "localhost";
  env["ADMIN_PASSWORD"] = "localhost-pw";
  const CommandRun run = RunCommand(env);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages[0], Connected());
}

TEST_F(CreateAdminCommand, LogsInWithNativePasswordAndEd25519Accounts) {
  server_.Exec("INSTALL SONAME 'auth_ed25519'");  // fails harmlessly when installed
  struct Case {
    const char* user;
    const char* plugin;
    const char* password;
  };
  const Case cases[] = {
      {"native_user", "mysql_native_password", "native-Secret-1"},
      {"ed_user", "ed25519", "ed-Secret-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    // The plugin is named in the account itself, so the login must use that plugin's exchange and
    // not the server's default one.
    CreateAccount(c.user, std::string("IDENTIFIED VIA ") + c.plugin + " USING PASSWORD('" +
                              c.password + "')");
    Env env = BaseEnv();
    env["DB_USER"] = c.user;
    env["DB_PASSWORD"] = c.password;
    env["ADMIN_PASSWORD"] = "admin-via-plugin";
    const CommandRun run = RunCommand(env);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_GE(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0], Connected());
    // Matches both "created successfully" and "already exists": the first case creates the
    // account, and the second finds it in the same table.
    EXPECT_TRUE(StartsWith(run.messages[1], "Admin user "));

    // The same account with a wrong password must be refused, which shows that the login above
    // depended on the password.
    env["DB_PASSWORD"] = "not-the-password";
    const CommandRun refused = RunCommand(env);
    EXPECT_EQ(refused.exit_code, 1);
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(refused.messages[0], kPingFailed + "Error 1045 (28000): "));
  }
  EXPECT_EQ(Users().size(), 1u);
}

TEST_F(CreateAdminCommand, StampsLinesWithTheLocalTimeOfTheProcessZone) {
  // On Linux the process's TZ; under wine the Windows system zone, which wine derives
  // from TZ, and which the Windows program must use rather than the C runtime's
  // reading of TZ (that would take a region name for UTC).
  const std::string zone = test_support::RunningUnderWine() ? "Europe/Berlin" : "NPT-05:45";
  // POSIX counts offsets west of UTC as positive, so NPT-05:45 is 5 h 45 min ahead: 00:00 UTC
  // reads 05:45. The odd 45 minutes keep a stamp in UTC or a whole-hour zone from passing.
  Env env = BaseEnv();
  env["TZ"] = zone;
  env["DB_PORT"] = ClosedPort();
  // The run is enclosed between two clock readings, so its stamp can be checked without knowing
  // the exact second.
  const auto before = std::chrono::system_clock::now();
  const CommandRun run = RunCommand(env);
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(run.stamps.size(), 1u);

  // The value is copied before setenv, which may invalidate what this pointer refers to. After
  // that the pointer serves to tell whether TZ was set at all.
  const char* saved = std::getenv("TZ");
  const std::string restore = saved ? saved : "";
  setenv("TZ", zone.c_str(), 1);
  // localtime_r need not read TZ again by itself, so tzset must follow each change of the
  // variable, the restoring one below included.
  tzset();
  // Same layout as the log stamp, with fixed widths and the largest unit first, so comparing
  // strings compares times. Both drop fractions: a run begun at 10:00:00.9 and stamped in that
  // second gives 10:00:00 on both sides.
  auto format = [](std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    char text[32];
    std::strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &fields);
    return std::string(text);
  };
  const std::string earliest = format(before);
  const std::string latest = format(after);
  // Unset and empty are different zones to the C library (system default and UTC), so an absent TZ
  // is removed again rather than set to "".
  if (saved) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_GE(run.stamps[0], earliest);
  EXPECT_LE(run.stamps[0], latest);
}

}  // namespace
