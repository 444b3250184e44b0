// The command against real servers of both families that users run: MySQL 9 (from
// Debian sid) and MariaDB 11.8 (from Debian trixie), each started with chroot from a
// root file system of its suite. A recording proxy between the command and the
// server shows which login path was taken and that the link stayed plain TCP.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/doubles.hpp"
#include "tests/support/dry_run_test.hpp"
#include "tests/support/dry_run_test.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/mysql_peer.hpp"
#include "tests/support/password_policy_test.hpp"
#include "tests/support/process.hpp"

namespace {

using test_support::CommandRun;
using test_support::Env;
using test_support::kPingFailed;
using test_support::Lines;
using test_support::StartsWith;

constexpr char kAppPassword[] = "App-Passw0rd!";
constexpr char kAdminPassword[] = "Real-server-Admin-pw";

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// What one connection's login looked like on the wire.
struct Login {
  std::string method;     // the last method the server named (greeting or switch)
  bool tls = false;       // the client asked for TLS (CLIENT_SSL in its first packet)
  bool fast = false;      // caching_sha2_password: fast authentication succeeded
  bool full = false;      // caching_sha2_password: full authentication requested
  bool key_sent = false;  // the server sent its RSA public key over the link
  bool password_in_clear = false;
};

// A proxy in front of a server that records every packet (fault_proxy.py --record).
class RecordingProxy {
 public:
  // `options` for the proxy besides its target and record (--hide-tls, say).
  explicit RecordingProxy(const std::string& target_port,
                          const std::vector<std::string>& options = {}) {
    char dir[] = "/tmp/create-admin-proxy.XXXXXX";
    dir_ = mkdtemp(dir);
    record_ = dir_ + "/record.jsonl";
    std::vector<std::string> args = {"--target-port", target_port, "--record", record_};
    args.insert(args.end(), options.begin(), options.end());
    process_ = std::make_unique<test_support::BackgroundProcess>(
        test_support::DoubleCommand("fault_proxy", args));
    port_ = process_->ReadLine();
  }
  ~RecordingProxy() {
    process_.reset();
    std::filesystem::remove_all(dir_);
  }

  const std::string& port() const { return port_; }

  // The login of the proxy's `connection`th connection (counted from 1).
  Login LoginOf(int connection, const std::string& password) const {
    static const char* const kMethods[] = {"mysql_native_password", "caching_sha2_password",
                                           "sha256_password", "client_ed25519", "parsec"};
    Login login;
    bool first_from_client = true;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      const test_support::PeerEvent event{line};
      if (event.Raw("connection") != std::to_string(connection)) continue;
      const std::string payload = Unhex(event.Str("payload"));
      if (event.Str("from") == "client") {
        if (first_from_client && payload.size() >= 4) {
          login.tls = (static_cast<unsigned char>(payload[1]) & 0x08) != 0;  // CLIENT_SSL 0x800
        }
        first_from_client = false;
        if (payload.find(password) != std::string::npos) login.password_in_clear = true;
        continue;
      }
      for (const char* method : kMethods) {
        if (payload.find(method) != std::string::npos) login.method = method;
      }
      if (payload == std::string("\x01\x03", 2)) login.fast = true;
      if (payload == std::string("\x01\x04", 2)) login.full = true;
      if (payload.find("-----BEGIN PUBLIC KEY-----") != std::string::npos) login.key_sent = true;
    }
    return login;
  }

 private:
  std::string dir_;
  std::string record_;
  std::string port_;
  std::unique_ptr<test_support::BackgroundProcess> process_;
};

// A test's own database on one of the real servers, with an account `app` of its own.
class RealServer : public test_support::AppDatabaseTest {
 protected:
  using AppDatabaseTest::AppDatabaseTest;

  void SetUp() override {
    AppDatabaseTest::SetUp();
    if (IsSkipped()) return;
    RecordProperty("server_version", server_.version());
  }

  Env AccountEnv(const RecordingProxy& proxy, const std::string& user) const {
    Env env = BaseEnv();
    env["DB_PORT"] = proxy.port();
    env["DB_USER"] = user;
    env["DB_PASSWORD"] = kAppPassword;
    return env;
  }

  std::string SslAccepts() { return server_.Query("SHOW GLOBAL STATUS LIKE 'Ssl_accepts'")[0][1]; }

  // Runs the command twice: it creates the account, then finds it. With DB_SSL_MODE
  // set, the second line of each run says what the link is (and, with
  // `through_password`, that the server proved its certificate through the password).
  void ExpectCreatedThenFound(Env env, bool through_password = false) {
    env["ADMIN_PASSWORD"] = kAdminPassword;
    const auto mode = env.find("DB_SSL_MODE");
    auto without_link_line = [&](CommandRun run) {
      if (mode != env.end()) {
        test_support::DropLinkLine(run.messages, mode->second, through_password);
      }
      return run.messages;
    };
    const CommandRun created = test_support::RunCreateAdmin(env);
    EXPECT_EQ(created.exit_code, 0);
    EXPECT_EQ(without_link_line(created),
              (Lines{Connected(), "Admin user created successfully with ID: 1",
                     "Email: admin@quorlane.com", "Role: admin", "Database connection closed"}));
    env.erase("ADMIN_PASSWORD");
    const CommandRun found = test_support::RunCreateAdmin(env);
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(without_link_line(found), (Lines{Connected(), "Admin user already exists with ID: 1",
                                               "Database connection closed"}));
    ExpectOneCompleteAdminRow();
  }
};

class MySql9 : public RealServer {
 protected:
  MySql9() : RealServer(MYSQL9_SERVER_STATE) {}
};

class MariaDb118 : public RealServer {
 protected:
  MariaDb118() : RealServer(MARIADB118_SERVER_STATE) {}
};

TEST_F(MySql9, CachingSha2FullLoginThenFastThenFullAgainAfterFlush) {
  CreateAccount("sha2_app",
                "IDENTIFIED WITH caching_sha2_password BY '" + std::string(kAppPassword) + "'");
  const std::string ssl_accepts = SslAccepts();
  RecordingProxy proxy(server_.port());
  // A new account's first login finds the server's cache empty, as after a start.
  ExpectCreatedThenFound(AccountEnv(proxy, "sha2_app"));
  ASSERT_EQ(server_.Exec("FLUSH PRIVILEGES"), "");
  const CommandRun after_flush = test_support::RunCreateAdmin(AccountEnv(proxy, "sha2_app"));
  EXPECT_EQ(after_flush.exit_code, 0);

  struct Expected {
    int connection;
    bool full;
  };
  for (const Expected e : {Expected{1, true}, Expected{2, false}, Expected{3, true}}) {
    SCOPED_TRACE(e.connection);
    const Login login = proxy.LoginOf(e.connection, kAppPassword);
    EXPECT_EQ(login.method, "caching_sha2_password");
    EXPECT_EQ(login.full, e.full);
    EXPECT_EQ(login.fast, !e.full);
    // Full authentication over a plain link: the client asks for the server's key.
    EXPECT_EQ(login.key_sent, e.full);
    EXPECT_FALSE(login.tls);
    EXPECT_FALSE(login.password_in_clear);
  }
  EXPECT_EQ(SslAccepts(), ssl_accepts);
}

// A server that offers no TLS (the proxy hides it) and asks for the whole password:
// PREFERRED logs in as DISABLED does, the password encrypted to the server's key.
TEST_F(MySql9, PreferredWithoutTlsNeverSendsThePasswordInClear) {
  CreateAccount("preferred_app",
                "IDENTIFIED WITH caching_sha2_password BY '" + std::string(kAppPassword) + "'");
  RecordingProxy proxy(server_.port(), {"--hide-tls"});
  Env env = AccountEnv(proxy, "preferred_app");
  env["DB_SSL_MODE"] = "PREFERRED";
  env["ADMIN_PASSWORD"] = kAdminPassword;
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_GE(run.messages.size(), 2u);
  EXPECT_EQ(run.messages[1], "Link: plain TCP, no TLS (the server offers none)");
  // One connection: its greeting offered no TLS, and its login went on as DISABLED's.
  const Login login = proxy.LoginOf(1, kAppPassword);
  EXPECT_FALSE(login.tls);
  EXPECT_FALSE(login.password_in_clear);
  EXPECT_TRUE(login.full);
  EXPECT_TRUE(login.key_sent);
  ExpectOneCompleteAdminRow();
}

TEST_F(MySql9, APinnedServerKeyIsUsedWithoutAskingTheServer) {
  CreateAccount("pinned_app",
                "IDENTIFIED WITH caching_sha2_password BY '" + std::string(kAppPassword) + "'");
  RecordingProxy proxy(server_.port());
  Env env = AccountEnv(proxy, "pinned_app");
  // The key the server made in its data folder at its first start.
  env["DB_SERVER_PUBLIC_KEY"] =
      test_support::StateValue(MYSQL9_SERVER_STATE, "DIR") + "/data/public_key.pem";
  env["ADMIN_PASSWORD"] = kAdminPassword;
  // A client library that would not use the key refuses before anything is sent.
  const CommandRun first = test_support::RunCreateAdmin(env);
  if (first.exit_code == 1 && first.messages.size() == 1 &&
      StartsWith(first.messages[0],
                 "Failed to initialize database:failed to open database: DB_SERVER_PUBLIC_KEY "
                 "cannot be honoured by MariaDB Connector/C 3.4.")) {
    EXPECT_TRUE(Users().empty());
    return;
  }
  // A new account's first login finds the server's cache empty: the full exchange.
  EXPECT_EQ(first.exit_code, 0);
  ExpectOneCompleteAdminRow();
  const Login login = proxy.LoginOf(1, kAppPassword);
  EXPECT_EQ(login.method, "caching_sha2_password");
  EXPECT_TRUE(login.full);
  EXPECT_FALSE(login.key_sent);
  EXPECT_FALSE(login.tls);
  EXPECT_FALSE(login.password_in_clear);
}

TEST_F(MySql9, Sha256PasswordSendsThePasswordEncryptedWithTheServersKey) {
  CreateAccount("sha256_app",
                "IDENTIFIED WITH sha256_password BY '" + std::string(kAppPassword) + "'");
  RecordingProxy proxy(server_.port());
  ExpectCreatedThenFound(AccountEnv(proxy, "sha256_app"));
  for (int connection : {1, 2}) {
    SCOPED_TRACE(connection);
    const Login login = proxy.LoginOf(connection, kAppPassword);
    EXPECT_EQ(login.method, "sha256_password");
    EXPECT_TRUE(login.key_sent);
    EXPECT_FALSE(login.tls);
    EXPECT_FALSE(login.password_in_clear);
  }
}

TEST_F(MySql9, LocalhostIsReachedOverTcp) {
  // The server's socket lies inside its root file system: only TCP can reach it.
  RecordingProxy proxy(server_.port());
  Env env = BaseEnv();
  env["DB_HOST"] = "localhost";
  env["DB_PORT"] = proxy.port();
  ExpectCreatedThenFound(env);
  EXPECT_FALSE(proxy.LoginOf(1, kAdminPassword).tls);
}

TEST_F(MySql9, ServerErrorsAreReportedInTheServersWords) {
  CreateAccount("err_app", "IDENTIFIED BY '" + std::string(kAppPassword) + "'");
  ASSERT_EQ(server_.Exec("CREATE DATABASE IF NOT EXISTS `" + db_ + "_no_table`"), "");
  struct Case {
    const char* name;
    Env overrides;
    std::string last_line;  // prefix
  };
  const std::vector<Case> cases = {
      {"wrong password",
       {{"DB_USER", "err_app"}, {"DB_PASSWORD", "wrong-pw"}},
       kPingFailed + "Error 1045 (28000): Access denied for user 'err_app'@"},
      {"database the account may not use",
       {{"DB_USER", "err_app"}, {"DB_PASSWORD", kAppPassword}, {"DB_NAME", "mysql"}},
       kPingFailed +
           "Error 1044 (42000): Access denied for user 'err_app'@'%' to database 'mysql'"},
      {"database that does not exist",
       {{"DB_NAME", "no_such_database"}},
       kPingFailed + "Error 1049 (42000): Unknown database 'no_such_database'"},
      {"no users table",
       {{"DB_NAME", db_ + "_no_table"}},
       "Failed to create admin user:Error 1146 (42S02): Table '" + db_ +
           "_no_table.users' doesn't exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = BaseEnvWith(c.overrides);
    env.emplace("ADMIN_PASSWORD", kAdminPassword);
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(StartsWith(run.messages.back(), c.last_line));
  }
  EXPECT_EQ(server_.Exec("DROP DATABASE `" + db_ + "_no_table`"), "");
}

TEST_F(MariaDb118, NativeAndEd25519LoginsCreateThenFindOverAPlainLink) {
  InstallPlugin("ed25519", "auth_ed25519");
  struct Case {
    const char* method;
    std::string identified;
  };
  const Case cases[] = {
      {"mysql_native_password", "IDENTIFIED BY '" + std::string(kAppPassword) + "'"},
      {"client_ed25519",
       "IDENTIFIED VIA ed25519 USING PASSWORD('" + std::string(kAppPassword) + "')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    server_.CreateAppDatabase(db_);
    CreateAccount("app", c.identified);
    // The server offers TLS by itself; the command must not take it.
    const std::string ssl_accepts = SslAccepts();
    RecordingProxy proxy(server_.port());
    ExpectCreatedThenFound(AccountEnv(proxy, "app"));
    for (int connection = 1; connection <= 2; ++connection) {
      const Login login = proxy.LoginOf(connection, kAppPassword);
      EXPECT_EQ(login.method, c.method);
      EXPECT_FALSE(login.tls);
      EXPECT_FALSE(login.password_in_clear);
    }
    EXPECT_EQ(SslAccepts(), ssl_accepts);
  }
}

// PARSEC, MariaDB's login in which the password never crosses the link in any form an
// impostor could replay: it logs in where the client library has it (Connector/C 3.4
// with its parsec plugin), and elsewhere ends before anything is sent, saying what the
// server asked for and what to install.
TEST_F(MariaDb118, ParsecLogsInWhereTheLibraryHasItAndIsRefusedBeforeThePasswordWhereNot) {
  InstallPlugin("parsec", "auth_parsec");
  CreateAccount("parsec_app",
                "IDENTIFIED VIA parsec USING PASSWORD('" + std::string(kAppPassword) + "')");
  RecordingProxy proxy(server_.port());
  Env env = AccountEnv(proxy, "parsec_app");
  // The Windows program has it built in.
  if (test_support::RunningUnderWine() || test_support::ClientLibraryHasMethod("parsec")) {
    ExpectCreatedThenFound(env);
  } else {
    env["ADMIN_PASSWORD"] = kAdminPassword;
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(
        run.messages[0], kPingFailed + "authentication method not available: the server asked for "
                                       "parsec, which this client library (MariaDB Connector/C "))
        << run.messages[0];
    EXPECT_TRUE(run.messages[0].ends_with(
        ") does not have: use Connector/C 3.4 or later with its parsec plugin (on Debian, "
        "libmariadb3 from Debian 13 on)"))
        << run.messages[0];
    EXPECT_TRUE(Users().empty());
  }
  const Login login = proxy.LoginOf(1, kAppPassword);
  EXPECT_EQ(login.method, "parsec");
  EXPECT_FALSE(login.password_in_clear);
  EXPECT_FALSE(login.tls);
}

}  // namespace

namespace {

// TLS with the certificates the servers made for themselves at their first start.
TEST_F(MySql9, TlsWithTheServersOwnCertificates) {
  const std::string ca = test_support::StateValue(MYSQL9_SERVER_STATE, "DIR") + "/data/ca.pem";
  const std::string ssl_accepts = SslAccepts();
  Env env = BaseEnv();
  env["DB_SSL_MODE"] = "VERIFY_CA";
  env["DB_SSL_CA"] = ca;
  ExpectCreatedThenFound(env);
  EXPECT_NE(SslAccepts(), ssl_accepts);

  // Its certificate names no host, and no public CA signed it.
  const std::pair<Env, std::string> refused[] = {
      {{{"DB_SSL_MODE", "VERIFY_IDENTITY"}, {"DB_SSL_CA", ca}},
       kPingFailed + "the server's certificate does not name 127.0.0.1"},
      {{{"DB_SSL_MODE", "VERIFY_IDENTITY"}},
       kPingFailed + "the server's certificate is not trusted ("},
  };
  for (const auto& [settings, line] : refused) {
    SCOPED_TRACE(line);
    const CommandRun run = test_support::RunCreateAdmin(BaseEnvWith(settings));
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(run.messages[0], line));
  }
}

// The server made a client certificate of its own CA too: an account that demands one.
TEST_F(MySql9, AnAccountThatRequiresAClientCertificate) {
  const std::string data = test_support::StateValue(MYSQL9_SERVER_STATE, "DIR") + "/data/";
  CreateAccount("x509_app", "IDENTIFIED BY '" + std::string(kAppPassword) + "' REQUIRE X509");
  Env env = BaseEnvWith({{"DB_USER", "x509_app"},
                         {"DB_PASSWORD", kAppPassword},
                         {"DB_SSL_MODE", "VERIFY_CA"},
                         {"DB_SSL_CA", data + "ca.pem"}});
  const CommandRun refused = test_support::RunCreateAdmin(env);
  EXPECT_EQ(refused.exit_code, 1);
  ASSERT_EQ(refused.messages.size(), 1u);
  EXPECT_TRUE(StartsWith(refused.messages[0], kPingFailed + "Error 1045 (28000): Access denied"));
  EXPECT_TRUE(Users().empty());

  env["DB_SSL_CERT"] = data + "client-cert.pem";
  env["DB_SSL_KEY"] = data + "client-key.pem";
  ExpectCreatedThenFound(env);
}

TEST_F(MySql9, PlainIsRefusedByTheServerWhenItRequiresSecureTransport) {
  ASSERT_EQ(server_.Exec("SET GLOBAL require_secure_transport = ON"), "");
  Env env = BaseEnv();
  const CommandRun plain = test_support::RunCreateAdmin(env);
  server_.Exec("SET GLOBAL require_secure_transport = OFF");
  EXPECT_EQ(plain.exit_code, 1);
  ASSERT_EQ(plain.messages.size(), 1u);
  EXPECT_TRUE(StartsWith(plain.messages[0], kPingFailed + "Error 3159 (HY000): Connections using "
                                                          "insecure transport are prohibited"));
  // What to do about it, where the server says so.
  EXPECT_TRUE(
      plain.messages[0].ends_with("; the server requires a secure link: try DB_SSL_MODE=REQUIRED"))
      << plain.messages[0];
}

TEST_F(MariaDb118, TlsRequiredWithTheServersOwnCertificate) {
  const std::string ssl_accepts = SslAccepts();
  Env env = BaseEnv();
  env["DB_SSL_MODE"] = "REQUIRED";
  ExpectCreatedThenFound(env);
  EXPECT_NE(SslAccepts(), ssl_accepts);
  env["DB_SSL_MODE"] = "VERIFY_IDENTITY";
  const CommandRun refused = test_support::RunCreateAdmin(env);
  EXPECT_EQ(refused.exit_code, 1);
  ASSERT_EQ(refused.messages.size(), 1u);
  EXPECT_TRUE(
      StartsWith(refused.messages[0], kPingFailed + "the server's certificate is not trusted ("));
  // Where the library can, the line says what checks the server's own certificate.
  EXPECT_EQ(refused.messages[0].ends_with("; DB_SSL_MODE=REQUIRED checks this server's own "
                                          "certificate through the password instead"),
            test_support::ClientLibraryChecksThroughPassword())
      << refused.messages[0];
}

// MariaDB 11.4 and later sign the certificate they made for themselves with the
// account's password hash: with REQUIRED (and PREFERRED), a library that can checks it
// so for every method that proves it, and the link line says so; elsewhere, not
// verified as before.
TEST_F(MariaDb118, RequiredChecksTheServersOwnCertificateThroughThePassword) {
  InstallPlugin("ed25519", "auth_ed25519");
  InstallPlugin("parsec", "auth_parsec");
  const std::string password = "'" + std::string(kAppPassword) + "'";
  const std::pair<const char*, std::string> methods[] = {
      {"mysql_native_password", "IDENTIFIED BY " + password},
      {"client_ed25519", "IDENTIFIED VIA ed25519 USING PASSWORD(" + password + ")"},
      {"parsec", "IDENTIFIED VIA parsec USING PASSWORD(" + password + ")"},
  };
  const bool checks = test_support::ClientLibraryChecksThroughPassword();
  for (const auto& [method, identified] : methods) {
    for (const char* mode : {"REQUIRED", "PREFERRED"}) {
      SCOPED_TRACE(std::string(method) + " " + mode);
      if (std::string(method) == "parsec" && !test_support::ClientLibraryHasMethod("parsec")) {
        continue;
      }
      server_.CreateAppDatabase(db_);
      CreateAccount("app", identified);
      Env env = BaseEnv();
      env["DB_USER"] = "app";
      env["DB_PASSWORD"] = kAppPassword;
      env["DB_SSL_MODE"] = mode;
      ExpectCreatedThenFound(env, checks);
    }
  }
}

// A transaction the server opens for every session outlives autocommit: a row is
// reported created only once it is committed, and a run that cannot commit fails.
TEST_F(MySql9, CreatedIsReportedOnlyForACommittedRow) {
  struct Case {
    const char* init_connect;
    bool stored;
  };
  const Case cases[] = {
      {"START TRANSACTION", true}, {"BEGIN", true}, {"XA START 'create-admin-test'", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_connect);
    ASSERT_EQ(server_.Exec("DELETE FROM `" + db_ + "`.users"), "");
    CreateAccount("tx_app", "IDENTIFIED BY '" + std::string(kAppPassword) + "'");
    ASSERT_EQ(server_.Exec(std::string("SET GLOBAL init_connect = \"") + c.init_connect + "\""),
              "");
    Env env = BaseEnvWith({{"DB_USER", "tx_app"}, {"DB_PASSWORD", kAppPassword}});
    env["ADMIN_PASSWORD"] = kAdminPassword;
    const CommandRun run = test_support::RunCreateAdmin(env);
    ASSERT_EQ(server_.Exec("SET GLOBAL init_connect = ''"), "");
    if (c.stored) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(test_support::CountStartingWith(run.messages, "Admin user created successfully"),
                1);
      ExpectOneCompleteAdminRow();
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_TRUE(Users().empty());
    }
  }
}

// A time limit on statements ends a run that waits for the lock, rather than letting it
// go on without it: at most one account, however the runs fare.
TEST_F(MySql9, AStatementTimeLimitNeverLetsARunGoOnWithoutTheLock) {
  ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users DROP INDEX users_email"), "");
  ASSERT_EQ(server_.Exec("SET GLOBAL max_execution_time = 300"), "");
  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = kAdminPassword;
  std::vector<std::unique_ptr<test_support::ChildProcess>> started;
  for (int i = 0; i < 4; ++i) started.push_back(test_support::StartCreateAdmin(env));
  int created = 0;
  for (auto& child : started) {
    const CommandRun run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
    created += test_support::CountStartingWith(run.messages, "Admin user created successfully");
    for (const auto& message : run.messages) {
      EXPECT_FALSE(StartsWith(message, "Warning:")) << message;
    }
  }
  ASSERT_EQ(server_.Exec("SET GLOBAL max_execution_time = 0"), "");
  EXPECT_LE(created, 1);
  EXPECT_LE(Users().size(), 1u);
}

// ADMIN_PASSWORD_POLICY=reconcile on each server family.
class MySql9Passwords : public test_support::PasswordPolicyTest {
 protected:
  MySql9Passwords() : PasswordPolicyTest(MYSQL9_SERVER_STATE) {}
};

class MariaDb118Passwords : public test_support::PasswordPolicyTest {
 protected:
  MariaDb118Passwords() : PasswordPolicyTest(MARIADB118_SERVER_STATE) {}
};

TEST_F(MySql9Passwords, ReconcileCreatesThenFollowsTheSecretThenChangesNothing) {
  ExpectCreateRotateKeep();
}
TEST_F(MySql9Passwords, ReconcileVerifiesEveryPublishedBcryptForm) {
  ExpectEveryBcryptFormVerified();
}
TEST_F(MySql9Passwords, ReconcileNeverOverwritesWhatItMustNot) {
  ExpectNothingOverwrittenThatMustNotBe();
}
TEST_F(MariaDb118Passwords, ReconcileCreatesThenFollowsTheSecretThenChangesNothing) {
  ExpectCreateRotateKeep();
}
TEST_F(MariaDb118Passwords, ReconcileVerifiesEveryPublishedBcryptForm) {
  ExpectEveryBcryptFormVerified();
}
TEST_F(MariaDb118Passwords, ReconcileNeverOverwritesWhatItMustNot) {
  ExpectNothingOverwrittenThatMustNotBe();
}

// DRY_RUN=1 on each server family.
class MySql9DryRun : public test_support::DryRunTest {
 protected:
  MySql9DryRun() : DryRunTest(MYSQL9_SERVER_STATE) {}
};

class MariaDb118DryRun : public test_support::DryRunTest {
 protected:
  MariaDb118DryRun() : DryRunTest(MARIADB118_SERVER_STATE) {}
};

TEST_F(MySql9DryRun, EveryPathChecksAndWritesNothing) { ExpectEveryPathChecksAndWritesNothing(); }
TEST_F(MySql9DryRun, EachFailureIsSaidAsARealRunSaysIt) { ExpectEachFailureSaidAsARealRunSaysIt(); }
TEST_F(MariaDb118DryRun, EveryPathChecksAndWritesNothing) {
  ExpectEveryPathChecksAndWritesNothing();
}
TEST_F(MariaDb118DryRun, EachFailureIsSaidAsARealRunSaysIt) {
  ExpectEachFailureSaidAsARealRunSaysIt();
}

}  // namespace
