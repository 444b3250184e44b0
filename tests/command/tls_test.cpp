// TLS against the run's MariaDB server, which offers it with certificates of a test CA
// (tests/fixtures/test-server.sh): every DB_SSL_MODE where the server demands TLS, an account
// that does, and accounts that demand a client certificate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/doubles.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/process.hpp"

namespace {

using test_support::CommandRun;
using test_support::Env;
using test_support::IsLinkLine;
using test_support::kOpenFailed;
using test_support::kPingFailed;
using test_support::StartsWith;

// One run of a mode: the run succeeds over TLS, or ends with the one line it names.
struct ModeCase {
  const char* name;
  Env settings;
  std::string failure;  // prefix of the one line; empty: the run succeeds
};

class Tls : public test_support::AppDatabaseTest {
 protected:
  void TearDown() override {
    server_.Exec("SET GLOBAL require_secure_transport = OFF");
    server_.Exec("SET GLOBAL max_connect_errors = DEFAULT");
    server_.Exec("FLUSH HOSTS");
  }

  // A certificate file of the test CA's set, as the program under test names it.
  static std::string Cert(const std::string& name) {
    const std::string path =
        test_support::StateValue(test_support::MariaDbServerState(), "DIR") + "/tls/" + name;
    return test_support::RunningUnderWine() ? "Z:" + path : path;
  }

  long SslAccepts() {
    return std::stol(server_.Query("SHOW GLOBAL STATUS LIKE 'Ssl_accepts'")[0][1]);
  }

  // One run per mode against a server that requires secure transport; the runs that
  // succeed make one account.
  void ExpectEachMode(const std::vector<ModeCase>& cases) {
    ASSERT_EQ(server_.Exec("SET GLOBAL require_secure_transport = ON"), "");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Env env = BaseEnvWith(c.settings);
      env.emplace("ADMIN_PASSWORD", "tls-Admin-pw");
      const long accepted = SslAccepts();
      const CommandRun run = test_support::RunCreateAdmin(env);
      ASSERT_FALSE(run.messages.empty());
      if (c.failure.empty()) {
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.messages[0], Connected());
        ASSERT_GE(run.messages.size(), 2u);
        EXPECT_TRUE(IsLinkLine(run.messages[1], c.settings.at("DB_SSL_MODE")));
        EXPECT_GT(SslAccepts(), accepted);
      } else {
        EXPECT_EQ(run.exit_code, 1);
        ASSERT_EQ(run.messages.size(), 1u);
        if (c.failure == untrusted_) {
          test_support::ExpectTlsRefusal(run.messages[0], c.failure);
        } else {
          EXPECT_TRUE(StartsWith(run.messages[0], c.failure));
        }
      }
    }
    ExpectOneCompleteAdminRow();
  }

  const std::string untrusted_ = kPingFailed + "the server's certificate is not trusted (";
};

TEST_F(Tls, EachModeAgainstAServerThatRequiresSecureTransport) {
  ExpectEachMode({
      {"unset: plain, refused by the server",
       {},
       kPingFailed + "Error 1045 (28000): Access denied"},
      {"DISABLED",
       {{"DB_SSL_MODE", "DISABLED"}},
       kPingFailed + "Error 1045 (28000): Access denied"},
      {"PREFERRED", {{"DB_SSL_MODE", "PREFERRED"}}, ""},
      {"REQUIRED", {{"DB_SSL_MODE", "REQUIRED"}}, ""},
      {"required, in lower case", {{"DB_SSL_MODE", "required"}}, ""},
      // Public CAs sign certificates for anyone: VERIFY_CA needs a CA file of its own.
      {"VERIFY_CA with the system's CAs",
       {{"DB_SSL_MODE", "VERIFY_CA"}},
       kOpenFailed + "DB_SSL_MODE is VERIFY_CA but DB_SSL_CA is not set"},
      {"VERIFY_IDENTITY with the system's CAs", {{"DB_SSL_MODE", "VERIFY_IDENTITY"}}, untrusted_},
  });
}

TEST_F(Tls, EachVerifyingModeWithACaFile) {
  if (test_support::RunningUnderWine()) {
    GTEST_SKIP() << "wine's crypt32 cannot build the chain engine the library needs for a CA "
                    "file (CertCreateCertificateChainEngine: invalid parameter); a real Windows "
                    "can";
  }
  ExpectEachMode({
      {"VERIFY_CA with the CA", {{"DB_SSL_MODE", "VERIFY_CA"}, {"DB_SSL_CA", Cert("ca.pem")}}, ""},
      {"VERIFY_IDENTITY with the CA, 127.0.0.1",
       {{"DB_SSL_MODE", "VERIFY_IDENTITY"}, {"DB_SSL_CA", Cert("ca.pem")}},
       ""},
      {"VERIFY_IDENTITY with the CA, localhost",
       {{"DB_SSL_MODE", "VERIFY_IDENTITY"},
        {"DB_SSL_CA", Cert("ca.pem")},
        {"DB_HOST", "localhost"}},
       ""},
      {"VERIFY_CA with another CA",
       {{"DB_SSL_MODE", "VERIFY_CA"}, {"DB_SSL_CA", Cert("other-ca.pem")}},
       untrusted_},
  });
}

TEST_F(Tls, AnAccountThatRequiresSslLogsInOverTlsOnly) {
  CreateAccount("tls_user", "IDENTIFIED BY 'tls-User-pw' REQUIRE SSL");
  Env env = BaseEnv();
  env["DB_USER"] = "tls_user";
  env["DB_PASSWORD"] = "tls-User-pw";
  env["ADMIN_PASSWORD"] = "tls-account-Admin-pw";
  const CommandRun plain = test_support::RunCreateAdmin(env);
  EXPECT_EQ(plain.exit_code, 1);
  ASSERT_EQ(plain.messages.size(), 1u);
  EXPECT_TRUE(StartsWith(plain.messages[0], kPingFailed + "Error 1045 (28000): "));

  env["DB_SSL_MODE"] = "REQUIRED";
  const CommandRun created = test_support::RunCreateAdmin(env);
  EXPECT_EQ(created.exit_code, 0);
  ASSERT_EQ(created.messages.size(), 6u);
  EXPECT_TRUE(IsLinkLine(created.messages[1], "REQUIRED"));
  ExpectOneCompleteAdminRow();
}

// The server counts a connection that ends before its login as an error of the client's
// host, and blocks the host after max_connect_errors of them; a refused password it does
// not count. A run in any TLS mode must cost no more than its login: a Job that
// crash-loops on a rotated password must not lock out every client behind its address.
// Loopback's own address is never counted, so the runs reach the server from 127.0.0.2.
TEST_F(Tls, RunsWithAWrongPasswordNeverGetTheClientsHostBlocked) {
  CreateAccount("rotated", "IDENTIFIED BY 'rotated-User-pw'");
  ASSERT_EQ(server_.Exec("FLUSH HOSTS"), "");
  ASSERT_EQ(server_.Exec("SET GLOBAL max_connect_errors = 3"), "");
  test_support::BackgroundProcess proxy(test_support::DoubleCommand(
      "fault_proxy", {"--target-port", server_.port(), "--source", "127.0.0.2"}));
  Env env = BaseEnv();
  env["DB_PORT"] = proxy.ReadLine();
  env["DB_USER"] = "rotated";
  env["ADMIN_PASSWORD"] = "rotated-Admin-pw";
  std::vector<Env> modes = {{{"DB_SSL_MODE", "PREFERRED"}}, {{"DB_SSL_MODE", "REQUIRED"}}};
  if (!test_support::RunningUnderWine()) {  // wine cannot check a chain against a CA file
    modes.push_back({{"DB_SSL_MODE", "VERIFY_CA"}, {"DB_SSL_CA", Cert("ca.pem")}});
    modes.push_back({{"DB_SSL_MODE", "VERIFY_IDENTITY"}, {"DB_SSL_CA", Cert("ca.pem")}});
  }
  for (const Env& mode : modes) {
    SCOPED_TRACE(mode.at("DB_SSL_MODE"));
    for (int run = 0; run < 10; ++run) {
      Env wrong = env;
      for (const auto& [key, value] : mode) wrong[key] = value;
      wrong["DB_PASSWORD"] = "the-password-before";
      const CommandRun refused = test_support::RunCreateAdmin(wrong);
      EXPECT_EQ(refused.exit_code, 1);
      ASSERT_EQ(refused.messages.size(), 1u);
      ASSERT_TRUE(StartsWith(refused.messages[0], kPingFailed + "Error 1045 (28000): "))
          << refused.messages[0];
    }
  }
  env["DB_PASSWORD"] = "rotated-User-pw";
  env["DB_SSL_MODE"] = "VERIFY_IDENTITY";
  env["DB_SSL_CA"] = Cert("ca.pem");
  if (test_support::RunningUnderWine()) {
    env["DB_SSL_MODE"] = "REQUIRED";
    env.erase("DB_SSL_CA");
  }
  const CommandRun created = test_support::RunCreateAdmin(env);
  EXPECT_EQ(created.exit_code, 0);
  ExpectOneCompleteAdminRow();
}

TEST_F(Tls, AccountsThatRequireAClientCertificate) {
  const char* requirements[] = {
      "REQUIRE X509",
      "REQUIRE SUBJECT '/CN=create-admin client' ISSUER '/CN=create-admin test CA'",
  };
  for (const char* requirement : requirements) {
    SCOPED_TRACE(requirement);
    ASSERT_EQ(server_.Exec("DELETE FROM `" + db_ + "`.users"), "");
    ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users AUTO_INCREMENT = 1"), "");
    CreateAccount("cert_user", std::string("IDENTIFIED BY 'cert-User-pw' ") + requirement);
    // Wine's crypt32 cannot check a chain against a CA file (docs/windows.md).
    const char* mode = test_support::RunningUnderWine() ? "REQUIRED" : "VERIFY_IDENTITY";
    Env env = BaseEnvWith({{"DB_USER", "cert_user"},
                           {"DB_PASSWORD", "cert-User-pw"},
                           {"ADMIN_PASSWORD", "cert-Admin-pw"},
                           {"DB_SSL_MODE", mode}});
    if (!test_support::RunningUnderWine()) env["DB_SSL_CA"] = Cert("ca.pem");

    // Without a certificate: the server refuses.
    const CommandRun refused = test_support::RunCreateAdmin(env);
    EXPECT_EQ(refused.exit_code, 1);
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(refused.messages[0], kPingFailed));
    EXPECT_TRUE(Users().empty());

    env["DB_SSL_CERT"] = Cert("client.pem");
    env["DB_SSL_KEY"] = Cert("client-key.pem");
    const CommandRun created = test_support::RunCreateAdmin(env);
    EXPECT_EQ(created.exit_code, 0);
    ASSERT_EQ(created.messages.size(), 6u);
    EXPECT_TRUE(IsLinkLine(created.messages[1], mode));
    EXPECT_EQ(created.messages[2], "Admin user created successfully with ID: 1");
    CommandRun found = test_support::RunCreateAdmin(env);
    EXPECT_EQ(found.exit_code, 0);
    test_support::DropLinkLine(found.messages, mode);
    EXPECT_EQ(found.messages,
              (test_support::Lines{Connected(), "Admin user already exists with ID: 1",
                                   "Database connection closed"}));
    ExpectOneCompleteAdminRow();
  }
}

TEST_F(Tls, AClientCertificateOfAnotherIssuerIsRefusedByTheServer) {
  if (test_support::RunningUnderWine()) {
    GTEST_SKIP() << "wine's schannel dereferences a null pointer once the server refuses the "
                    "certificate (docs/windows.md): only a real Windows shows that refusal";
  }
  CreateAccount("cert_user",
                "IDENTIFIED BY 'cert-User-pw' REQUIRE ISSUER "
                "'/CN=create-admin test CA'");
  const CommandRun refused =
      test_support::RunCreateAdmin(BaseEnvWith({{"DB_USER", "cert_user"},
                                                {"DB_PASSWORD", "cert-User-pw"},
                                                {"ADMIN_PASSWORD", "cert-Admin-pw"},
                                                {"DB_SSL_MODE", "VERIFY_IDENTITY"},
                                                {"DB_SSL_CA", Cert("ca.pem")},
                                                {"DB_SSL_CERT", Cert("other-client.pem")},
                                                {"DB_SSL_KEY", Cert("other-client-key.pem")}}));
  EXPECT_EQ(refused.exit_code, 1);
  ASSERT_EQ(refused.messages.size(), 1u);
  EXPECT_TRUE(StartsWith(refused.messages[0], kPingFailed));
  EXPECT_TRUE(Users().empty());
}

TEST_F(Tls, EachModeThroughDatabaseUrl) {
  // A password with every character a URL reserves, percent-encoded once.
  CreateAccount("url_user", "IDENTIFIED BY 'p@ss:w/o%rd+?#'");
  const std::string base =
      "mysql://url_user:p%40ss%3Aw%2Fo%25rd%2B%3F%23@127.0.0.1:" + server_.port() + "/" + db_ +
      "?ssl-mode=";
  std::vector<std::string> urls = {base + "disabled", base + "PREFERRED", base + "required"};
  // Wine's crypt32 cannot check a chain against a CA file (docs/windows.md).
  if (!test_support::RunningUnderWine()) {
    for (const char* mode : {"VERIFY_CA", "VERIFY_IDENTITY"}) {
      std::string ca = Cert("ca.pem");
      std::string encoded;
      for (const char c : ca) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
      urls.push_back(base + mode + "&ssl-ca=" + encoded);
    }
  }
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i].substr(urls[i].find("ssl-mode")));
    const CommandRun run = test_support::RunCreateAdmin(
        {{"TZ", "UTC0"}, {"DATABASE_URL", urls[i]}, {"ADMIN_PASSWORD", "url-Admin-pw"}});
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages[0], Connected());
    EXPECT_EQ(run.messages.size(), i == 0 ? 6u : 4u);
    const std::size_t mode_at = urls[i].find("ssl-mode=") + 9;
    ASSERT_GE(run.messages.size(), 2u);
    EXPECT_TRUE(
        IsLinkLine(run.messages[1], urls[i].substr(mode_at, urls[i].find('&', mode_at) - mode_at)));
    for (const auto& message : run.messages) EXPECT_EQ(message.find("p@ss"), std::string::npos);
  }
  ExpectOneCompleteAdminRow();
}

TEST_F(Tls, SettingsThatCannotBeMetAreRefusedBeforeConnecting) {
  const std::pair<Env, std::string> cases[] = {
      {{{"DB_SSL_MODE", "ON"}},
       kOpenFailed + "invalid DB_SSL_MODE \"ON\": want DISABLED, PREFERRED, REQUIRED, VERIFY_CA or "
                     "VERIFY_IDENTITY"},
      {{{"DB_SSL_MODE", "PREFERRED"}, {"DB_SSL_CA", Cert("ca.pem")}},
       kOpenFailed + "DB_SSL_CA is set but DB_SSL_MODE is PREFERRED: a CA file is used only with "
                     "VERIFY_CA or VERIFY_IDENTITY"},
      {{{"DB_SSL_CA", Cert("ca.pem")}},
       kOpenFailed + "DB_SSL_CA is set but DB_SSL_MODE is DISABLED: a CA file is used only with "
                     "VERIFY_CA or VERIFY_IDENTITY"},
      {{{"DB_SSL_MODE", "REQUIRED"},
        {"DB_SSL_CERT", Cert("client.pem")},
        {"DB_SSL_KEY", Cert("client-encrypted-key.pem")}},
       kOpenFailed + "invalid DB_SSL_KEY \"" + Cert("client-encrypted-key.pem") +
           "\": the private key is encrypted, and nobody can give its passphrase here: store it "
           "unencrypted (openssl pkey -in KEY -out KEY.plain), readable by this account only"},
      {{{"DB_SSL_MODE", "PREFERRED"},
        {"DB_SSL_CERT", Cert("client.pem")},
        {"DB_SSL_KEY", Cert("client-key.pem")}},
       kOpenFailed + "DB_SSL_CERT is set but DB_SSL_MODE is PREFERRED: a client certificate is "
                     "used only with REQUIRED, VERIFY_CA or VERIFY_IDENTITY"},
  };
  for (const auto& [settings, line] : cases) {
    SCOPED_TRACE(line);
    const CommandRun run = test_support::RunCreateAdmin(BaseEnvWith(settings));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages, test_support::Lines{line});
  }
}

}  // namespace
