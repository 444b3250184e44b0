// Logins against a scripted MySQL protocol peer (mysql_peer.py): the methods a MySQL
// server may ask for, which no MariaDB server can show, and the ones that are refused.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/mysql_peer.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/throwaway_keys.hpp"

namespace {

using test_support::CommandRun;
using test_support::Env;
using test_support::kOpenFailed;
using test_support::kPingFailed;
using test_support::Lines;
using test_support::MysqlPeer;
using test_support::PeerEvent;
using test_support::StartsWith;

constexpr char kAdminEmail[] = "admin@quorlane.com";
constexpr char kDbPassword[] = "Db-Passw0rd!";
constexpr char kAdminPassword[] = "Admin-Passw0rd!";
const std::string kLookup = "SELECT id FROM users WHERE email = ?";
const std::string kInsert =
    "INSERT INTO users (name, email, password_hash, role, verified) "
    "VALUES (?, ?, ?, 'admin', true)";
// Sent by every session right after its login.
const std::string kStrictSession =
    "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES'), "
    "SESSION autocommit = 1";

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

Env PeerEnv(const MysqlPeer& peer) {
  return {{"DB_PORT", peer.port()}, {"DB_PASSWORD", kDbPassword}, {"DB_NAME", "quorlane"}};
}

std::vector<std::string> Names(const std::vector<PeerEvent>& events,
                               const std::string& connection) {
  std::vector<std::string> names;
  for (const auto& event : events) {
    if (event.Raw("connection") == connection) names.push_back(event.name());
  }
  return names;
}

// Nothing that reached the peer may contain a password in clear.
void ExpectNoPasswordOnTheWire(const std::vector<PeerEvent>& events) {
  for (const auto& event : events) {
    if (event.name() != "closed") continue;
    const std::string received = event.Str("received");
    EXPECT_EQ(received.find(Hex(kDbPassword)), std::string::npos) << "DB_PASSWORD sent in clear";
    EXPECT_EQ(received.find(Hex(kAdminPassword)), std::string::npos)
        << "ADMIN_PASSWORD sent in clear";
  }
}

// A login the peer plays, and what it must look like.
struct LoginCase {
  const char* name;
  std::vector<std::string> options;
  std::string method;             // the one the login ends with
  std::vector<std::string> auth;  // the peer's events between response and login
};

// Runs the command twice against the peer: it creates the account, then finds it, with
// exactly the statements and login packets it should send.
void ExpectLoginCreatesThenFinds(const LoginCase& c) {
  SCOPED_TRACE(c.name);
  SCOPED_TRACE(c.name);
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"--password", kDbPassword, "--first-id", "7001"});
  MysqlPeer peer(options);
  ASSERT_FALSE(peer.port().empty());

  Env env = PeerEnv(peer);
  env["ADMIN_PASSWORD"] = kAdminPassword;
  const CommandRun created = test_support::RunCreateAdmin(env);
  EXPECT_EQ(created.exit_code, 0);
  EXPECT_EQ(created.messages, (Lines{"Successfully connected to MySQL database: quorlane",
                                     "Admin user created successfully with ID: 7001",
                                     std::string("Email: ") + kAdminEmail, "Role: admin",
                                     "Database connection closed"}));
  env.erase("ADMIN_PASSWORD");
  const CommandRun found = test_support::RunCreateAdmin(env);
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_EQ(found.messages,
            (Lines{"Successfully connected to MySQL database: quorlane",
                   "Admin user already exists with ID: 7001", "Database connection closed"}));

  const auto events = peer.Events();
  std::vector<std::string> expected = {"handshake_response"};
  expected.insert(expected.end(), c.auth.begin(), c.auth.end());
  expected.insert(expected.end(),
                  {"logged_in", "query", "ping", "query",  // the session, SELECT DATABASE()
                   "prepare", "execute", "stmt_close",     // the lookup: no row
                   "query", "query", "query",  // not a Galera node, nor a group member; the lock
                   "prepare", "execute", "stmt_close",  // the lookup under the lock
                   "prepare", "execute", "stmt_close",  // the insert
                   "query", "quit", "closed"});
  EXPECT_EQ(Names(events, "1"), expected);
  for (const auto& event : events) {
    const std::string name = event.name();
    if (name == "handshake_response") {
      EXPECT_EQ(event.Raw("collation"), "45");  // utf8mb4_general_ci
      EXPECT_EQ(event.Raw("tls"), "false");
      EXPECT_EQ(event.Str("database"), "quorlane");
      EXPECT_EQ(event.Str("user"), "root");
    } else if (name == "logged_in") {
      EXPECT_EQ(event.Str("auth_method"), c.method);
    } else if (name == "full_auth") {
      EXPECT_EQ(event.Raw("password_matches"), "true");
    } else if (name == "query") {
      const std::string sql = event.Str("sql");
      EXPECT_TRUE(sql == "SELECT DATABASE()" || sql == kStrictSession ||
                  sql == "SELECT @@wsrep_on" ||
                  sql == "SELECT @@group_replication_single_primary_mode = 0" ||
                  sql.starts_with("SELECT GET_LOCK(CONCAT('create-admin:'") ||
                  sql.starts_with("SELECT RELEASE_LOCK(CONCAT('create-admin:'"))
          << event.line;
    } else if (name == "prepare") {
      EXPECT_TRUE(event.Str("sql") == kLookup || event.Str("sql") == kInsert) << event.line;
    } else if (name == "execute" && event.Str("sql") == kLookup) {
      EXPECT_EQ(event.Raw("params"), std::string("[\"") + kAdminEmail + "\"]");
    } else if (name == "execute") {
      EXPECT_TRUE(std::regex_search(
          event.line, std::regex(R"("params": \["Admin User", "admin@quorlane\.com", )"
                                 R"("\$2a\$14\$[./A-Za-z0-9]{53}"\])")))
          << event.line;
    }
  }
  ExpectNoPasswordOnTheWire(events);
}

TEST(AuthMethods, EachPromisedLoginCreatesAndThenFindsTheAccount) {
  const LoginCase cases[] = {
      {"mysql_native_password", {"--auth", "mysql_native_password"}, "mysql_native_password", {}},
      {"caching_sha2_password, fast",
       {"--auth", "caching_sha2_password"},
       "caching_sha2_password",
       {"fast_auth"}},
      {"sha256_password",
       {"--auth", "sha256_password"},
       "sha256_password",
       {"public_key_requested", "full_auth"}},
      {"switch from caching_sha2_password to mysql_native_password",
       {"--auth", "caching_sha2_password", "--switch-to", "mysql_native_password"},
       "mysql_native_password",
       {"switch_response"}},
  };
  for (const auto& c : cases) ExpectLoginCreatesThenFinds(c);
}

TEST(AuthMethods, CachingSha2FullAuthenticationOverThePlainLink) {
  if (test_support::RunningUnderWine()) {
    GTEST_SKIP() << "wine 8's BCryptEncrypt does not implement BCRYPT_PAD_OAEP; Windows does";
  }
  ExpectLoginCreatesThenFinds({"caching_sha2_password, full over the plain link",
                               {"--auth", "caching_sha2_password", "--full-auth"},
                               "caching_sha2_password",
                               {"public_key_requested", "full_auth"}});
}

TEST(AuthMethods, RefusesOtherMethodsWithoutSendingThePassword) {
  const std::vector<std::string> cases[] = {
      {"--switch-to", "mysql_clear_password"},
      {"--switch-to", "dialog"},
      {"--switch-to", "mysql_old_password"},
      {"--auth", "mysql_clear_password"},
      {"--auth", "dialog"},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> all = options;
    all.insert(all.end(), {"--password", kDbPassword});
    MysqlPeer peer(all);
    Env env = PeerEnv(peer);
    env["ADMIN_PASSWORD"] = kAdminPassword;
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages,
              (Lines{kPingFailed + "authentication method not allowed: the server asked for " +
                     options[1] +
                     ", one other than mysql_native_password, caching_sha2_password, "
                     "sha256_password, client_ed25519 and parsec"}));
    const auto events = peer.Events();
    for (const auto& name : Names(events, "1")) {
      EXPECT_NE(name, "logged_in");
      EXPECT_NE(name, "switch_response");
    }
    ExpectNoPasswordOnTheWire(events);
  }
}

// With the server's key pinned, the password exchange uses that key alone: an
// impersonator with a key of its own never gets to offer it, and receives nothing it
// can decrypt.
TEST(AuthMethods, APinnedServerKeyIsNeverReplacedByTheServers) {
  const test_support::ScratchFolder folder("pinned-key");
  const std::string path = folder / "key.pem";
  std::ofstream(path) << test_support::kServerPublicKey;
  MysqlPeer peer({"--auth", "caching_sha2_password", "--full-auth", "--password", kDbPassword});
  Env env = PeerEnv(peer);
  env["DB_SERVER_PUBLIC_KEY"] = test_support::RunningUnderWine() ? "Z:" + path : path;
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.messages.size(), 1u);
  // The login fails; a client library that would not use the key refuses to start.
  if (!StartsWith(run.messages[0], kOpenFailed + "DB_SERVER_PUBLIC_KEY cannot be honoured")) {
    EXPECT_TRUE(StartsWith(run.messages[0], kPingFailed));
  }
  const auto events = peer.Events();
  for (const auto& name : Names(events, "1")) {
    EXPECT_NE(name, "public_key_requested");
    EXPECT_NE(name, "full_auth");
    EXPECT_NE(name, "logged_in");
  }
  ExpectNoPasswordOnTheWire(events);
}

// A server without TLS that asks for the whole password gets it encrypted to a key,
// never in clear, whatever the mode: PREFERRED must not leave the client library
// believing a plain link secure. A pinned key belongs to a plain link only.
TEST(AuthMethods, FullAuthenticationOnAPlainLinkNeverSendsThePasswordInClear) {
  const test_support::ScratchFolder folder("full-auth-key");
  const std::string key_path = folder / "key.pem";
  std::ofstream(key_path) << test_support::kServerPublicKey;
  const std::string pinned = test_support::RunningUnderWine() ? "Z:" + key_path : key_path;
  enum class Outcome { kCreated, kRefused, kSettingsError };
  struct Case {
    const char* name;
    Env settings;
    Outcome outcome;
    int connections;  // PREFERRED looks at the greeting on a connection of its own first
  };
  const Case cases[] = {
      {"unset", {}, Outcome::kCreated, 1},
      {"DISABLED", {{"DB_SSL_MODE", "DISABLED"}}, Outcome::kCreated, 1},
      {"PREFERRED", {{"DB_SSL_MODE", "PREFERRED"}}, Outcome::kCreated, 2},
      // The peer's key is not the pinned one: it cannot read what it receives.
      {"unset, a pinned key", {{"DB_SERVER_PUBLIC_KEY", pinned}}, Outcome::kRefused, 1},
      {"DISABLED, a pinned key",
       {{"DB_SSL_MODE", "DISABLED"}, {"DB_SERVER_PUBLIC_KEY", pinned}},
       Outcome::kRefused,
       1},
      {"PREFERRED, a pinned key",
       {{"DB_SSL_MODE", "PREFERRED"}, {"DB_SERVER_PUBLIC_KEY", pinned}},
       Outcome::kSettingsError,
       0},
      {"REQUIRED, a pinned key",
       {{"DB_SSL_MODE", "REQUIRED"}, {"DB_SERVER_PUBLIC_KEY", pinned}},
       Outcome::kSettingsError,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MysqlPeer peer({"--auth", "caching_sha2_password", "--full-auth", "--password", kDbPassword});
    Env env = PeerEnv(peer);
    env.insert(c.settings.begin(), c.settings.end());
    env["ADMIN_PASSWORD"] = kAdminPassword;
    const CommandRun run = test_support::RunCreateAdmin(env);
    ASSERT_FALSE(run.messages.empty());
    switch (c.outcome) {
      case Outcome::kCreated:
        // wine 8's CNG lacks RSA-OAEP, so there the login fails; the password still
        // never crosses in clear.
        if (!test_support::RunningUnderWine()) {
          EXPECT_EQ(run.exit_code, 0);
        }
        break;
      case Outcome::kRefused:
        EXPECT_EQ(run.exit_code, 1);
        // A client library that would not use the key refuses to start instead.
        if (!StartsWith(run.messages[0], kOpenFailed + "DB_SERVER_PUBLIC_KEY cannot be honoured")) {
          EXPECT_TRUE(StartsWith(run.messages[0], kPingFailed)) << run.messages[0];
        }
        break;
      case Outcome::kSettingsError:
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.messages,
                  (Lines{kOpenFailed + "DB_SERVER_PUBLIC_KEY is set but DB_SSL_MODE is " +
                         c.settings.at("DB_SSL_MODE") +
                         ": over a TLS link whose certificate is not checked the password goes "
                         "to whoever answers, never to the pinned key; use VERIFY_CA or "
                         "VERIFY_IDENTITY, or the pinned key on a plain link (DISABLED)"}));
        break;
    }
    const auto events = peer.Events();
    if (c.connections == 0) {
      EXPECT_TRUE(events.empty()) << "nothing may reach the server";
    }
    ExpectNoPasswordOnTheWire(events);
  }
}

TEST(AuthMethods, ReportsLoginErrorsWithTheSqlstateWhenTheServerSentOne) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string cause;
  };
  const Case cases[] = {
      {"refused after the handshake",
       {"--auth", "caching_sha2_password", "--password", "another-password"},
       "Error 1045 (28000): Access denied for user (using password: YES)"},
      {"error in place of the greeting",
       {"--error-before-greeting", "1040:Too many connections"},
       "Error 1040: Too many connections"},
      // Read as words, whatever they end with: no number is taken out of them.
      {"a text that ends in a number too large for any code",
       {"--error-before-greeting", "1040:Too many connections (99999999999)"},
       "Error 1040: Too many connections (99999999999)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MysqlPeer peer(c.options);
    const CommandRun run = test_support::RunCreateAdmin(PeerEnv(peer));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages, (Lines{kPingFailed + c.cause}));
  }
}

TEST(AuthMethods, IgnoresClientLibrarySettingsFromTheEnvironment) {
  // The caching_sha2_password plugin must come from where the build found it, and no
  // option file or variable may change whom the command logs in as.
  const test_support::ScratchFolder folder("hostile-home");
  const std::string home = folder.path().string();
  std::ofstream(home + "/my.cnf") << "[client]\nuser=mallory\npassword=stolen\nport=1\n";
  MysqlPeer peer({"--auth", "caching_sha2_password", "--password", kDbPassword});
  Env env = PeerEnv(peer);
  env["ADMIN_PASSWORD"] = kAdminPassword;
  env["MARIADB_PLUGIN_DIR"] = "/nonexistent";
  env["LIBMYSQL_PLUGINS"] = "/nonexistent/evil.so";
  env["MYSQL_HOME"] = home;
  env["HOME"] = home;
  env["MYSQL_PWD"] = "stolen";
  env["MYSQL_HOST"] = "192.0.2.1";
  env["MYSQL_TCP_PORT"] = "1";
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 0);
  const auto events = peer.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].Str("user"), "root");
}

}  // namespace
