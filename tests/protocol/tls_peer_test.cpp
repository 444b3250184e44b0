// TLS against the scripted server, which can present any certificate: a certificate
// that fails the check stops the run before any login packet is sent, and behind a
// load balancer every connection is checked on its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/command_run.hpp"
#include "tests/support/doubles.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/mysql_peer.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::Env;
using test_support::kPingFailed;
using test_support::MysqlPeer;
using test_support::StartsWith;

class TlsPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() /
                           ("create-admin-tls-peer-" + std::to_string(getpid())));
    fs::remove_all(*folder_);
    const auto made =
        test_support::RunProcess("/usr/bin/python3", {MAKE_CERTS_SCRIPT, folder_->string()}, {});
    // Reported by each test (SetUp): gtest would show the suite skipped.
    certificates_failure_ = made.exit_code == 0 ? "" : "no test certificates: " + made.err;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
  }

  void SetUp() override { ASSERT_EQ(certificates_failure_, ""); }

  // A certificate file, as the program under test names it.
  static std::string Cert(const std::string& name) {
    const std::string path = (*folder_ / name).string();
    return test_support::RunningUnderWine() ? "Z:" + path : path;
  }
  // The peer's options to present certificate `name`.
  static std::vector<std::string> Presenting(const std::string& name) {
    return {"--auth",     "mysql_native_password",
            "--tls-cert", (*folder_ / (name + ".pem")).string(),
            "--tls-key",  (*folder_ / (name + "-key.pem")).string()};
  }

  static int Count(const std::vector<test_support::PeerEvent>& events, const std::string& name) {
    int count = 0;
    for (const auto& event : events) count += event.name() == name ? 1 : 0;
    return count;
  }

  static fs::path* folder_;
  inline static std::string certificates_failure_;
};

fs::path* TlsPeer::folder_ = nullptr;

// The peer presenting each certificate to a run in each mode, with the test CA.
struct CertificateCase {
  const char* name;
  std::vector<std::string> peer;
  std::string mode;
  std::string failure;  // prefix of the one line; empty: the run succeeds
};

void ExpectEachCertificate(const std::vector<CertificateCase>& cases, const std::string& ca) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MysqlPeer peer(c.peer);
    const Env env = {{"DB_PORT", peer.port()},
                     {"DB_SSL_MODE", c.mode},
                     {"DB_SSL_CA", ca},
                     {"ADMIN_PASSWORD", "peer-tls-Admin-pw"}};
    const CommandRun run = test_support::RunCreateAdmin(env);
    const auto events = peer.Events();
    int logins = 0;
    for (const auto& event : events) {
      if (event.name() != "handshake_response") continue;
      ++logins;
      EXPECT_EQ(event.Raw("tls"), "true");
    }
    if (c.failure.empty()) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(logins, 1);
    } else {
      EXPECT_EQ(run.exit_code, 1);
      ASSERT_EQ(run.messages.size(), 1u);
      test_support::ExpectTlsRefusal(run.messages[0], c.failure);
      EXPECT_EQ(logins, 0) << "a login crossed the link";
    }
  }
}

TEST_F(TlsPeer, ACertificateThatFailsTheCheckStopsTheRunBeforeAnyLogin) {
  ExpectEachCertificate(
      {
          {"another name, the name checked", Presenting("other-name"), "VERIFY_IDENTITY",
           kPingFailed + "the server's certificate does not name 127.0.0.1"},
          {"expired", Presenting("expired"), "VERIFY_CA",
           kPingFailed + "the server's certificate has expired"},
      },
      Cert("ca.pem"));
}

TEST_F(TlsPeer, ACertificateThatPassesTheCheckCarriesTheLogin) {
  if (test_support::RunningUnderWine()) {
    GTEST_SKIP() << "wine's crypt32 cannot build the chain engine the library needs for a CA "
                    "file, so there every check fails closed; a real Windows can";
  }
  ExpectEachCertificate(
      {
          {"the right certificate", Presenting("server"), "VERIFY_IDENTITY", ""},
          {"another name, only the CA checked", Presenting("other-name"), "VERIFY_CA", ""},
      },
      Cert("ca.pem"));
}

// A server that names itself MariaDB 11.4 or later signs its certificate with the
// account's password hash after the login. One that does not (an impostor with a
// certificate of its own, or something in between), or that switches the login to a
// method that cannot prove it: with REQUIRED, a library that checks so refuses the link
// (at the switch before the password goes); one that cannot goes on as before, the
// certificate not verified.
TEST_F(TlsPeer, RequiredRefusesAMariaDbThatDoesNotProveItsCertificateThroughThePassword) {
  const bool checks =
      test_support::ClientLibraryChecksThroughPassword() && !test_support::RunningUnderWine();
  const std::vector<std::string> cases[] = {{}, {"--switch-to", "sha256_password"}};
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra.empty() ? "no proof after the login" : "a switch to sha256_password");
    if (!checks && !extra.empty()) continue;
    std::vector<std::string> options = Presenting("server");
    options.insert(options.end(),
                   {"--server-version", "5.5.5-11.8.9-MariaDB", "--password", "peer-Db-pw"});
    options.insert(options.end(), extra.begin(), extra.end());
    MysqlPeer peer(options);
    const Env env = {{"DB_PORT", peer.port()},
                     {"DB_PASSWORD", "peer-Db-pw"},
                     {"DB_SSL_MODE", "REQUIRED"},
                     {"ADMIN_PASSWORD", "impostor-Admin-pw"}};
    const CommandRun run = test_support::RunCreateAdmin(env);
    if (!checks) {
      EXPECT_EQ(run.exit_code, 0);
      ASSERT_GE(run.messages.size(), 2u);
      EXPECT_TRUE(test_support::IsLinkLine(run.messages[1], "REQUIRED"));
      continue;
    }
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages,
              (test_support::Lines{
                  kPingFailed +
                  "the server's certificate was not proven through the password: the server "
                  "did not show that it knows the account's password hash (an impostor, or "
                  "something between the command and the server)"}));
    EXPECT_EQ(Count(peer.Events(), "switch_response"), 0) << "the switch was answered";
  }
}

// A round-robin balancer sends each connection to the next server: every mode must hold
// for the certificate, or the plain link, that each connection meets, whichever server
// the one before it met. The first connection goes to the first peer.
TEST_F(TlsPeer, BehindARoundRobinBalancerEachConnectionGetsWhatItsModePromises) {
  if (test_support::RunningUnderWine()) {
    GTEST_SKIP() << "wine's crypt32 cannot build the chain engine the library needs for a CA "
                    "file, so there every check fails closed; a real Windows can";
  }
  const char* const kModes[] = {"PREFERRED", "REQUIRED", "VERIFY_CA", "VERIFY_IDENTITY"};
  const auto run_through = [](const std::string& port, const std::string& mode) {
    Env env = {{"DB_PORT", port}, {"DB_SSL_MODE", mode}, {"ADMIN_PASSWORD", "balanced-Admin-pw"}};
    if (mode.starts_with("VERIFY")) env["DB_SSL_CA"] = Cert("ca.pem");
    return test_support::RunCreateAdmin(env);
  };
  // Every login a peer saw, and whether it came over TLS.
  const auto logins = [](const MysqlPeer& peer) {
    std::vector<std::string> tls;
    for (const auto& event : peer.Events()) {
      if (event.name() == "handshake_response") tls.push_back(event.Raw("tls"));
    }
    return tls;
  };
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    {
      // Two servers, each with a certificate of its own from the one CA.
      MysqlPeer first(Presenting("server"));
      MysqlPeer second(Presenting("server-2"));
      test_support::BackgroundProcess balancer(
          test_support::DoubleCommand("balancer", {first.port(), second.port()}));
      const std::string port = balancer.ReadLine();
      for (int i = 0; i < 2; ++i) {
        const CommandRun run = run_through(port, mode);
        EXPECT_EQ(run.exit_code, 0);
        ASSERT_GE(run.messages.size(), 2u);
        EXPECT_TRUE(test_support::IsLinkLine(run.messages[1], mode));
      }
      const auto to_first = logins(first);
      const auto to_second = logins(second);
      EXPECT_FALSE(to_first.empty());
      EXPECT_FALSE(to_second.empty());
      for (const auto& tls : to_first) EXPECT_EQ(tls, "true");
      for (const auto& tls : to_second) EXPECT_EQ(tls, "true");
    }
    {
      // A server without TLS first, then one with it.
      MysqlPeer plain({"--auth", "mysql_native_password"});
      MysqlPeer secure(Presenting("server"));
      test_support::BackgroundProcess balancer(
          test_support::DoubleCommand("balancer", {plain.port(), secure.port()}));
      const std::string port = balancer.ReadLine();
      const bool preferred = std::string(mode) == "PREFERRED";
      const CommandRun on_plain = run_through(port, mode);
      if (preferred) {
        EXPECT_EQ(on_plain.exit_code, 0);
        ASSERT_GE(on_plain.messages.size(), 2u);
        EXPECT_TRUE(test_support::IsLinkLine(on_plain.messages[1], mode, /*tls=*/false));
      } else {
        EXPECT_EQ(on_plain.exit_code, 1);
        EXPECT_EQ(
            on_plain.messages,
            test_support::Lines{kPingFailed + "TLS is required, but the server does not offer it"});
      }
      // Whichever server a connection of this run meets, the line describes it.
      const CommandRun on_secure = run_through(port, mode);
      if (on_secure.exit_code == 0) {
        ASSERT_GE(on_secure.messages.size(), 2u);
        EXPECT_TRUE(test_support::IsLinkLine(on_secure.messages[1], mode));
      }
      const auto secure_logins = logins(secure);
      EXPECT_FALSE(secure_logins.empty());
      EXPECT_EQ(secure_logins, std::vector<std::string>(secure_logins.size(), "true"));
      const auto plain_logins = logins(plain);
      if (preferred) {
        EXPECT_EQ(plain_logins, std::vector<std::string>(plain_logins.size(), "false"));
      } else {
        EXPECT_TRUE(plain_logins.empty()) << "a login crossed a link without TLS";
      }
    }
  }
}

// Public CAs issue certificates to anyone for any name they hold. The test CA stands in
// for them as the library's trust store (SSL_CERT_FILE, which OpenSSL reads), and the
// impostor holds its certificate for another name.
TEST_F(TlsPeer, VerifyCaWithoutACaFileIsRefusedBeforeAnythingIsSent) {
  MysqlPeer peer(Presenting("other-name"));
  const Env env = {{"DB_PORT", peer.port()},
                   {"DB_SSL_MODE", "VERIFY_CA"},
                   {"SSL_CERT_FILE", (*folder_ / "ca.pem").string()},
                   {"ADMIN_PASSWORD", "peer-public-ca-Admin-pw"}};
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.messages,
            test_support::Lines{
                test_support::kOpenFailed +
                "DB_SSL_MODE is VERIFY_CA but DB_SSL_CA is not set: against the system's CAs, "
                "any certificate they issued, for any name, would pass; set DB_SSL_CA to the CA "
                "file of your server, or use VERIFY_IDENTITY"});
  EXPECT_TRUE(peer.Events().empty()) << "nothing may reach the server";
}

TEST_F(TlsPeer, VerifyIdentityRefusesAPublicCertificateForAnotherName) {
  if (test_support::RunningUnderWine()) {
    GTEST_SKIP() << "the Windows program trusts the Windows certificate store, which no "
                    "variable replaces";
  }
  MysqlPeer peer(Presenting("other-name"));
  const Env env = {{"DB_PORT", peer.port()},
                   {"DB_SSL_MODE", "VERIFY_IDENTITY"},
                   {"SSL_CERT_FILE", (*folder_ / "ca.pem").string()},
                   {"ADMIN_PASSWORD", "peer-public-ca-Admin-pw"}};
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.messages,
            test_support::Lines{kPingFailed + "the server's certificate does not name 127.0.0.1"});
  EXPECT_EQ(Count(peer.Events(), "handshake_response"), 0) << "a login crossed the link";
}

TEST_F(TlsPeer, OnlyPreferredFallsBackToPlainWhereTheServerOffersNoTls) {
  MysqlPeer peer({"--auth", "mysql_native_password"});
  struct Case {
    const char* mode;
    bool succeeds;
  };
  const Case cases[] = {{"PREFERRED", true}, {"REQUIRED", false}, {"VERIFY_CA", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Env env = {{"DB_PORT", peer.port()},
               {"DB_SSL_MODE", c.mode},
               {"ADMIN_PASSWORD", "peer-plain-Admin-pw"}};
    if (std::string(c.mode) == "VERIFY_CA") env["DB_SSL_CA"] = Cert("ca.pem");
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, c.succeeds ? 0 : 1);
    ASSERT_FALSE(run.messages.empty());
    if (c.succeeds) {
      ASSERT_GE(run.messages.size(), 2u);
      EXPECT_TRUE(test_support::IsLinkLine(run.messages[1], c.mode, /*tls=*/false));
    } else {
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_TRUE(StartsWith(run.messages[0], kPingFailed));
      EXPECT_NE(run.messages[0].find("TLS"), std::string::npos) << run.messages[0];
    }
  }
  // Plain logins came only from the preferred run.
  int plain_logins = 0;
  for (const auto& event : peer.Events()) {
    if (event.name() == "handshake_response") {
      EXPECT_EQ(event.Raw("tls"), "false");
      ++plain_logins;
    }
  }
  EXPECT_EQ(plain_logins, 1);
}

// A token login as cloud IAM plugins ask for it: a native-password greeting, then a
// switch to the clear-text method, which gets the password (a token, here from a
// file) only when DB_ENABLE_CLEARTEXT_PLUGIN allows it, over a verified link.
TEST_F(TlsPeer, ATokenGoesOnlyWhereTheClearTextMethodIsAllowed) {
  if (test_support::RunningUnderWine()) {
    GTEST_SKIP() << "wine's crypt32 cannot check a chain against a CA file, and the Windows "
                    "program does not carry the clear-text method";
  }
  const std::string token = (*folder_ / "token").string();
  { std::ofstream(token) << "iam-Token-1\n"; }
  std::vector<std::string> options = Presenting("server");
  options[1] = "mysql_native_password";
  for (const std::string option :
       {"--switch-to", "mysql_clear_password", "--password", "iam-Token-1"}) {
    options.push_back(option);
  }
  const Env base = {{"DB_SSL_MODE", "VERIFY_IDENTITY"},
                    {"DB_SSL_CA", Cert("ca.pem")},
                    {"DB_PASSWORD_FILE", token},
                    {"DB_NAME", "quorlane"},
                    {"ADMIN_PASSWORD", "token-Admin-pw"}};
  {
    MysqlPeer peer(options);
    Env env = base;
    env["DB_PORT"] = peer.port();
    env["DB_ENABLE_CLEARTEXT_PLUGIN"] = "1";
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages[0], "Successfully connected to MySQL database: quorlane");
    const auto events = peer.Events();
    EXPECT_GE(Count(events, "clear_password"), 1);
    for (const auto& event : events) {
      if (event.name() == "clear_password") {
        EXPECT_EQ(event.Raw("tls"), "true");
      }
    }
  }
  {
    // Without the setting: refused before the token is sent.
    MysqlPeer peer(options);
    Env env = base;
    env["DB_PORT"] = peer.port();
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(run.messages[0], kPingFailed + "authentication method not allowed"));
    const auto events = peer.Events();
    EXPECT_EQ(Count(events, "clear_password"), 0);
    EXPECT_EQ(Count(events, "switch_response"), 0);
  }
}

}  // namespace
