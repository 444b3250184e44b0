#include "database/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/throwaway_keys.hpp"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
using test_support::StartsWith;

database::EnvLookup LookupIn(const Env& env, std::vector<std::string>* asked = nullptr) {
  return [&env, asked](const std::string& key) -> platform::Result<std::optional<std::string>> {
    if (asked != nullptr) asked->push_back(key);
    const auto found = env.find(key);
    if (found == env.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  };
}

platform::Result<database::Settings> ReadConnection(const database::EnvLookup& lookup) {
  return database::ReadSettings(database::SettingGroup::kConnection, lookup);
}

// Everything ReadSettings produced, as one comparable text.
std::string Describe(const database::Settings& s) {
  const auto& c = s.connection;
  return c.host + "|" + std::to_string(c.port) + "|" + c.user + "|" + c.password + "|" +
         c.database + "|" + std::to_string(static_cast<int>(c.tls_mode)) + "|" + c.tls_ca + "|" +
         c.tls_cert + "|" + c.tls_key + "|" + c.server_public_key + "|" +
         (c.allow_cleartext ? "cleartext" : "") + "|" + std::to_string(s.wait.count());
}

using test_support::kClientCertificate;
using test_support::kClientKey;
using test_support::kOtherKey;
using test_support::kServerPublicKey;

std::string ReadError(const Env& env) {
  const auto settings = ReadConnection(LookupIn(env));
  return settings.ok() ? "no error" : settings.error().message();
}

// A folder of setting files, removed with the test.
class SettingFolder : public testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return (folder_ / name).string();
  }

  const test_support::ScratchFolder scratch_{"settings"};
  const fs::path& folder_ = scratch_.path();
};

TEST(GetEnv, FallsBackToTheDefaultWhenUnsetOrEmpty) {
  const Env env = {{"SET", "value"}, {"EMPTY", ""}, {"BLANK", " "}};
  EXPECT_EQ(database::getEnv("SET", "default", LookupIn(env)).value(), "value");
  EXPECT_EQ(database::getEnv("EMPTY", "default", LookupIn(env)).value(), "default");
  EXPECT_EQ(database::getEnv("UNSET", "default", LookupIn(env)).value(), "default");
  EXPECT_EQ(database::getEnv("BLANK", "default", LookupIn(env)).value(), " ");
}

TEST(GetEnv, AValueThatCannotBeReadIsAnErrorNeverTheDefault) {
  const database::EnvLookup unreadable =
      [](const std::string& key) -> platform::Result<std::optional<std::string>> {
    return platform::Error("environment variable " + key + " is not valid UTF-16");
  };
  const auto value = database::getEnv("ADMIN_PASSWORD", "default", unreadable);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(), "environment variable ADMIN_PASSWORD is not valid UTF-16");
  const auto settings = ReadConnection(unreadable);
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().message(),
            "environment variable DATABASE_URL_FILE is not valid UTF-16");
}

TEST(ReadSettings, ReadsEverySettingInOrderWithItsDefault) {
  struct Case {
    const char* name;
    Env env;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing set", {}, "127.0.0.1|3306|root||quorlane|0||||||0"},
      {"all empty",
       {{"DB_HOST", ""},
        {"DB_PORT", ""},
        {"DB_USER", ""},
        {"DB_PASSWORD", ""},
        {"DB_NAME", ""},
        {"DB_SSL_MODE", ""},
        {"DB_SSL_CA", ""},
        {"DB_SSL_CERT", ""},
        {"DB_SSL_KEY", ""},
        {"DB_SERVER_PUBLIC_KEY", ""},
        {"DB_ENABLE_CLEARTEXT_PLUGIN", ""},
        {"DB_WAIT_SECONDS", ""}},
       "127.0.0.1|3306|root||quorlane|0||||||0"},
      {"all set, taken as they stand",
       {{"DB_HOST", "DB.example"},
        {"DB_PORT", "03307"},
        {"DB_USER", "app's"},
        {"DB_PASSWORD", "p;w\\\"x"},
        {"DB_NAME", "q\xc3\xbc"},
        {"DB_SSL_MODE", "required"},
        {"DB_WAIT_SECONDS", "3600"}},
       "DB.example|3307|app's|p;w\\\"x|q\xc3\xbc|2||||||3600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const auto got = ReadConnection(LookupIn(c.env, &asked));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(Describe(got.value()), c.expected);
    std::vector<std::string> expected_asked;
    for (const auto name : database::SettingNames(database::SettingGroup::kConnection)) {
      expected_asked.push_back(std::string(name) + "_FILE");
      expected_asked.emplace_back(name);
    }
    EXPECT_EQ(asked, expected_asked);
  }
}

TEST(ReadSettings, RefusesValuesWithTheReason) {
  const std::pair<Env, std::string> cases[] = {
      {{{"DB_PORT", "abc"}}, "invalid port \"abc\": want a number from 1 to 65535"},
      {{{"DB_PORT", "0"}}, "invalid port \"0\": want a number from 1 to 65535"},
      {{{"DB_PORT", "65536"}}, "invalid port \"65536\": want a number from 1 to 65535"},
      {{{"DB_PORT", "-1"}}, "invalid port \"-1\": want a number from 1 to 65535"},
      {{{"DB_PORT", " 3306"}}, "invalid port \" 3306\": want a number from 1 to 65535"},
      {{{"DB_PORT", "3306 "}}, "invalid port \"3306 \": want a number from 1 to 65535"},
      {{{"DB_PORT", "+3306"}}, "invalid port \"+3306\": want a number from 1 to 65535"},
      {{{"DB_PORT", "99999999999999999999"}},
       "invalid port \"99999999999999999999\": want a number from 1 to 65535"},
      {{{"DB_HOST", "127.0.0.010"}},
       "invalid host \"127.0.0.010\": write an IPv4 address as four decimal numbers from 0 to 255 "
       "without leading zeros: the resolver reads other forms as an address the certificate check "
       "does not see"},
      {{{"DB_SSL_MODE", "ON"}},
       "invalid DB_SSL_MODE \"ON\": want DISABLED, PREFERRED, REQUIRED, VERIFY_CA or "
       "VERIFY_IDENTITY"},
      {{{"DB_ENABLE_CLEARTEXT_PLUGIN", "yes"}},
       "invalid DB_ENABLE_CLEARTEXT_PLUGIN \"yes\": want 0 or 1"},
      {{{"DB_ENABLE_CLEARTEXT_PLUGIN", "1"}, {"DB_SSL_MODE", "required"}},
       "DB_ENABLE_CLEARTEXT_PLUGIN is 1 but DB_SSL_MODE is REQUIRED: the password would go as it "
       "is to a server whose certificate is not checked; use VERIFY_CA or VERIFY_IDENTITY"},
      {{{"DB_WAIT_SECONDS", "3601"}},
       "invalid DB_WAIT_SECONDS \"3601\": want a whole number of seconds from 0 to 3600"},
      // Public CAs issue certificates to anyone, for any name.
      {{{"DB_SSL_MODE", "verify_ca"}},
       "DB_SSL_MODE is VERIFY_CA but DB_SSL_CA is not set: against the system's CAs, any "
       "certificate they issued, for any name, would pass; set DB_SSL_CA to the CA file of your "
       "server, or use VERIFY_IDENTITY"},
  };
  for (const auto& [env, expected] : cases) {
    EXPECT_EQ(ReadError(env), expected);
  }
}

using EverySetting = SettingFolder;

// A valid value for each setting, unlike its default, and what else it needs.
struct Sample {
  std::string value;
  Env with;
};

TEST_F(EverySetting, ReadsTheSameFromItsVariableAsFromItsFile) {
  const std::map<std::string, Sample, std::less<>> samples = {
      {"DATABASE_URL", {"mysql://app:p%40ss@db.example:3307/shop?ssl-mode=required", {}}},
      {"DB_HOST", {"db.example", {}}},
      {"DB_PORT", {"3307", {}}},
      {"DB_USER", {"app", {}}},
      {"DB_PASSWORD", {"p\xc3\xa4ss word", {}}},
      {"DB_NAME", {"shop", {}}},
      {"DB_SSL_MODE", {"VERIFY_IDENTITY", {}}},
      {"DB_SSL_CA",
       {File("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"),
        {{"DB_SSL_MODE", "VERIFY_CA"}}}},
      {"DB_SSL_CERT",
       {File("cert.pem", kClientCertificate),
        {{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_KEY", File("key.pem", kClientKey)}}}},
      {"DB_SSL_KEY",
       {File("key.pem", kClientKey),
        {{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_CERT", File("cert.pem", kClientCertificate)}}}},
      {"DB_SERVER_PUBLIC_KEY", {File("server-key.pem", kServerPublicKey), {}}},
      {"DB_ENABLE_CLEARTEXT_PLUGIN", {"1", {{"DB_SSL_MODE", "VERIFY_IDENTITY"}}}},
      {"DB_WAIT_SECONDS", {"30", {}}},
  };
  for (const auto name_view : database::SettingNames(database::SettingGroup::kConnection)) {
    const std::string name(name_view);
    SCOPED_TRACE(name);
    const auto sample = samples.find(name);
    ASSERT_NE(sample, samples.end()) << "give this setting a sample";
    Env direct = sample->second.with;
    // Without the setting its companions may not stand alone: compare with nothing set.
    const auto without = ReadConnection(LookupIn(direct));
    const std::string unset =
        without.ok() ? Describe(without.value()) : Describe(ReadConnection(LookupIn({})).value());
    direct[name] = sample->second.value;
    Env from_file = sample->second.with;
    from_file[name + "_FILE"] = File(name, sample->second.value + "\n");
    const auto by_variable = ReadConnection(LookupIn(direct));
    const auto by_file = ReadConnection(LookupIn(from_file));
    ASSERT_TRUE(by_variable.ok()) << by_variable.error().message();
    ASSERT_TRUE(by_file.ok()) << by_file.error().message();
    EXPECT_NE(Describe(by_variable.value()), unset);
    EXPECT_EQ(Describe(by_file.value()), Describe(by_variable.value()));
  }
}

TEST_F(EverySetting, RefusesBothSourcesAndAFileWithoutAUsableValue) {
  const std::string utf16_le = std::string("\xFF\xFE") + std::string("1\0", 2);
  const std::pair<std::string, std::string> files[] = {
      {"", "the file is empty"},
      {"\r\n", "the file is empty"},
      {"\xEF\xBB\xBF\n", "the file is empty"},
      {std::string("secret\0tail", 11), "the file holds a NUL byte"},
      {utf16_le, "the file is UTF-16 (it begins with a byte-order mark): save it as UTF-8"},
  };
  std::vector<std::string> names;
  for (const auto name : database::SettingNames(database::SettingGroup::kConnection))
    names.emplace_back(name);
  names.emplace_back("ADMIN_PASSWORD");  // read through the same reader, later
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string both_path = File(name + "-both", "secret");
    const Env both = {{name, "secret"}, {name + "_FILE", both_path}};
    const auto read_both = database::ReadSetting(name, LookupIn(both));
    ASSERT_FALSE(read_both.ok());
    EXPECT_EQ(read_both.error().message(),
              name + " and " + name + "_FILE are both set: give only one of them");
    for (const auto& [content, reason] : files) {
      const std::string path = File(name, content);
      const Env env = {{name + "_FILE", path}};
      const auto read = database::ReadSetting(name, LookupIn(env));
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), name + "_FILE \"" + path + "\": " + reason);
      if (name != "ADMIN_PASSWORD") {
        EXPECT_EQ(ReadError(env), read.error().message());
      }
    }
  }
}

using SettingFiles = SettingFolder;

TEST_F(SettingFiles, AnInvalidValueFromAFileIsNeverRepeated) {
  const std::string secret = "Secret;pw=1";
  const std::string path = File("secret", secret + "\n");
  const std::pair<std::string, std::string> cases[] = {
      {"DB_HOST", "host: ';', '=', ',' and \"://\" would make"},
      {"DB_PORT", "port: want a number from 1 to 65535"},
      {"DB_SSL_MODE", "DB_SSL_MODE: want DISABLED, PREFERRED"},
      {"DB_WAIT_SECONDS", "DB_WAIT_SECONDS: want a whole number"},
  };
  for (const auto& [name, reason] : cases) {
    const std::string error = ReadError({{name + "_FILE", path}});
    const std::string start = name + "_FILE \"" + path + "\": invalid " + reason;
    EXPECT_TRUE(StartsWith(error, start));
    EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
  }
}

TEST_F(SettingFiles, ACaFileIsCheckedBeforeAnythingIsSent) {
  fs::create_directories(folder_ / "folder");
  const std::string der = File("ca.der", std::string("\x30\x82\x01\x0a\x02\x82", 6));
  const std::string empty = File("empty.pem", "");
  const std::string missing = (folder_ / "missing.pem").string();
  const std::string folder = (folder_ / "folder").string();
  const std::string no_pem = "it holds no PEM certificate (\"-----BEGIN CERTIFICATE-----\")";
  const std::pair<std::string, std::string> cases[] = {
      {der, no_pem},
      {empty, no_pem},
      {missing, ""},  // then the system's reason, in its own words
      {folder, ""},
  };
  for (const auto& [path, reason] : cases) {
    const std::string error = ReadError({{"DB_SSL_MODE", "VERIFY_CA"}, {"DB_SSL_CA", path}});
    const std::string start = "invalid DB_SSL_CA \"" + path + "\": " + reason;
    EXPECT_TRUE(StartsWith(error, start));
    if (reason.empty()) {
      EXPECT_GT(error.size(), start.size()) << error;
    }
  }
  const std::string bundle =
      File("bundle.pem", "# a provider's bundle\n-----BEGIN CERTIFICATE-----\nMIIB\n");
  EXPECT_EQ(ReadError({{"DB_SSL_MODE", "VERIFY_CA"}, {"DB_SSL_CA", bundle}}), "no error");
  EXPECT_EQ(ReadError({{"DB_SSL_MODE", "preferred"}, {"DB_SSL_CA", bundle}}),
            "DB_SSL_CA is set but DB_SSL_MODE is PREFERRED: a CA file is used only with VERIFY_CA "
            "or VERIFY_IDENTITY");
}

TEST(ReadSettings, DatabaseUrlStandsForTheSettingsItGives) {
  const std::string url = "mysql://app:p%40ss@db.example:3307/shop?ssl-mode=required";
  const auto read = ReadConnection(LookupIn({{"DATABASE_URL", url}, {"DB_WAIT_SECONDS", "5"}}));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(Describe(read.value()), "db.example|3307|app|p@ss|shop|2||||||5");
  // What it leaves out keeps its default.
  EXPECT_EQ(Describe(ReadConnection(LookupIn({{"DATABASE_URL", "mysql://h"}})).value()),
            "h|3306|root||quorlane|0||||||0");
  const std::pair<Env, std::string> errors[] = {
      {{{"DATABASE_URL", url}, {"DB_HOST", "other"}},
       "DATABASE_URL and DB_HOST are both set: give only one of them"},
      {{{"DATABASE_URL", "mysql://h"}, {"DB_SSL_KEY", "k.pem"}},
       "DATABASE_URL and DB_SSL_KEY are both set: give only one of them"},
      // A value from the URL is never shown.
      {{{"DATABASE_URL", "mysql://Sec3t@h:99999"}},
       "DATABASE_URL: invalid port: want a number from 1 to 65535"},
      {{{"DATABASE_URL", "mysql://h/?ssl-mode=Sec3t"}},
       "DATABASE_URL: invalid DB_SSL_MODE: want DISABLED, PREFERRED, REQUIRED, VERIFY_CA or "
       "VERIFY_IDENTITY"},
      {{{"DATABASE_URL", "mysql://u:Sec3t@h@x"}},
       "invalid DATABASE_URL: the user or password holds an '@': write it as %40"},
  };
  for (const auto& [env, error] : errors) {
    EXPECT_EQ(ReadError(env), error);
  }
}

TEST_F(SettingFiles, ATokenIsReadAnewForEachConnectionAttempt) {
  const std::string token = File("token", "token-1\n");
  const Env env = {{"DB_ENABLE_CLEARTEXT_PLUGIN", "1"},
                   {"DB_SSL_MODE", "VERIFY_IDENTITY"},
                   {"DB_PASSWORD_FILE", token}};
  const auto read = ReadConnection(LookupIn(env));
  ASSERT_TRUE(read.ok()) << read.error().message();
  const auto& source = read.value().connection.password_source;
  ASSERT_TRUE(source);
  EXPECT_EQ(source().value(), "token-1");
  File("token", "token-2\n");
  EXPECT_EQ(source().value(), "token-2");
  // Without the setting the password is read once, as it always was.
  const auto once = ReadConnection(LookupIn({{"DB_PASSWORD_FILE", token}}));
  EXPECT_FALSE(once.value().connection.password_source);
}

TEST_F(SettingFiles, KeyAndCertificateFilesAreCheckedBeforeAnythingIsSent) {
  const std::string cert = File("cert.pem", kClientCertificate);
  const std::string key = File("key.pem", kClientKey);
  const std::string other_key = File("other-key.pem", kOtherKey);
  const std::string public_key = File("server-key.pem", kServerPublicKey);
  const std::string encrypted = File("encrypted.pem",
                                     "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIHs\n"
                                     "-----END ENCRYPTED PRIVATE KEY-----\n");
  const std::string legacy_encrypted =
      File("legacy.pem",
           "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
           "DEK-Info: AES-256-CBC,00\n\nMHcC\n-----END EC PRIVATE KEY-----\n");
  const std::string encrypted_reason =
      "the private key is encrypted, and nobody can give its passphrase here: store it "
      "unencrypted (openssl pkey -in KEY -out KEY.plain), readable by this account only";
  struct Case {
    Env env;
    std::string error;  // a prefix where it ends in "..."
  };
  const Case cases[] = {
      {{{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_CERT", cert}, {"DB_SSL_KEY", key}}, "no error"},
      {{{"DB_SSL_MODE", "verify_identity"}, {"DB_SSL_CERT", cert}, {"DB_SSL_KEY", key}},
       "no error"},
      {{{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_CERT", cert}},
       "DB_SSL_CERT and DB_SSL_KEY go together: set both or neither"},
      {{{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_KEY", key}},
       "DB_SSL_CERT and DB_SSL_KEY go together: set both or neither"},
      {{{"DB_SSL_MODE", "PREFERRED"}, {"DB_SSL_CERT", cert}, {"DB_SSL_KEY", key}},
       "DB_SSL_CERT is set but DB_SSL_MODE is PREFERRED: a client certificate is used only with "
       "REQUIRED, VERIFY_CA or VERIFY_IDENTITY"},
      {{{"DB_SSL_CERT", cert}, {"DB_SSL_KEY", key}},
       "DB_SSL_CERT is set but DB_SSL_MODE is DISABLED: a client certificate is used only with "
       "REQUIRED, VERIFY_CA or VERIFY_IDENTITY"},
      {{{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_CERT", key}, {"DB_SSL_KEY", key}},
       "invalid DB_SSL_CERT \"" + key +
           "\": it holds no PEM certificate (\"-----BEGIN CERTIFICATE-----\")"},
      {{{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_CERT", cert}, {"DB_SSL_KEY", cert}},
       "invalid DB_SSL_KEY \"" + cert +
           "\": it holds no PEM private key (\"-----BEGIN PRIVATE KEY-----\")"},
      {{{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_CERT", cert}, {"DB_SSL_KEY", encrypted}},
       "invalid DB_SSL_KEY \"" + encrypted + "\": " + encrypted_reason},
      {{{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_CERT", cert}, {"DB_SSL_KEY", legacy_encrypted}},
       "invalid DB_SSL_KEY \"" + legacy_encrypted + "\": " + encrypted_reason},
      {{{"DB_SERVER_PUBLIC_KEY", cert}},
       "invalid DB_SERVER_PUBLIC_KEY \"" + cert +
           "\": it holds no PEM public key (\"-----BEGIN PUBLIC KEY-----\")"},
      // A pinned key serves a plain link; over an unchecked TLS link the password goes
      // to whoever answers.
      {{{"DB_SERVER_PUBLIC_KEY", public_key}}, "no error"},
      {{{"DB_SERVER_PUBLIC_KEY", public_key}, {"DB_SSL_MODE", "VERIFY_IDENTITY"}}, "no error"},
      {{{"DB_SERVER_PUBLIC_KEY", public_key}, {"DB_SSL_MODE", "preferred"}},
       "DB_SERVER_PUBLIC_KEY is set but DB_SSL_MODE is PREFERRED: over a TLS link whose "
       "certificate is not checked the password goes to whoever answers, never to the pinned "
       "key; use VERIFY_CA or VERIFY_IDENTITY, or the pinned key on a plain link (DISABLED)"},
      {{{"DB_SERVER_PUBLIC_KEY", public_key}, {"DB_SSL_MODE", "REQUIRED"}},
       "DB_SERVER_PUBLIC_KEY is set but DB_SSL_MODE is REQUIRED: over a TLS link whose "
       "certificate is not checked the password goes to whoever answers, never to the pinned "
       "key; use VERIFY_CA or VERIFY_IDENTITY, or the pinned key on a plain link (DISABLED)"},
#ifndef _WIN32  // Schannel pairs them at the login
      {{{"DB_SSL_MODE", "REQUIRED"}, {"DB_SSL_CERT", cert}, {"DB_SSL_KEY", other_key}},
       "DB_SSL_CERT and DB_SSL_KEY cannot serve together: the key is not the certificate's"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ReadError(c.env), c.error);
  }
}

TEST(PasswordPolicySettings, TakeAPolicyAndAFileToGenerateIntoAndHowTheyCombine) {
  struct Case {
    Env env;
    std::string expected;  // "reconcile|file", or the error
  };
  const Case cases[] = {
      {{}, "|"},
      {{{"ADMIN_PASSWORD_POLICY", "Reconcile"}, {"ADMIN_PASSWORD", "Secret-1"}}, "reconcile|"},
      {{{"ADMIN_PASSWORD_POLICY", "initial"}}, "|"},
      {{{"ADMIN_PASSWORD_GENERATE_FILE", "/run/first-password"}}, "|/run/first-password"},
      {{{"ADMIN_PASSWORD_POLICY", "always"}},
       "invalid ADMIN_PASSWORD_POLICY \"always\": want initial or reconcile"},
      {{{"ADMIN_PASSWORD_GENERATE_FILE", "/run/first-password"}, {"ADMIN_PASSWORD", "Secret-1"}},
       "ADMIN_PASSWORD_GENERATE_FILE and ADMIN_PASSWORD are both set: give only one of them"},
      {{{"ADMIN_PASSWORD_GENERATE_FILE", "/run/first-password"},
        {"ADMIN_PASSWORD_FILE", "/run/secret"}},
       "ADMIN_PASSWORD_GENERATE_FILE and ADMIN_PASSWORD_FILE are both set: give only one of them"},
      {{{"ADMIN_PASSWORD_GENERATE_FILE", "/run/first-password"},
        {"ADMIN_PASSWORD_POLICY", "RECONCILE"}},
       "ADMIN_PASSWORD_GENERATE_FILE is set but ADMIN_PASSWORD_POLICY is reconcile: a generated "
       "password is a first one only; give the password to keep in ADMIN_PASSWORD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto read =
        database::ReadSettings(database::SettingGroup::kPasswordPolicy, LookupIn(c.env));
    const std::string got = read.ok()
                                ? std::string(read.value().passwords.reconcile ? "reconcile" : "") +
                                      "|" + read.value().passwords.generate_file
                                : read.error().message();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.find("Secret-1"), std::string::npos);
  }
}

TEST(TrimSettingFile, RemovesOneLineEndAndAByteOrderMarkAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {"secret\n\n", "secret\n"},
      {"secret\r", "secret\r"},
      {"\xEF\xBB\xBFsecret\r\n", "secret"},
      {" secret \t\n", " secret \t"},
      {"two\nlines", "two\nlines"},
      {"\xEF\xBB\xBF", ""},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& [content, expected] : cases) {
    std::string value = content;
    database::TrimSettingFile(value);
    EXPECT_EQ(value, expected) << testing::PrintToString(content);
  }
}

TEST(CloseDatabase, DoesNothingWhileTheHandleIsEmpty) {
  database::DB.reset();
  testing::internal::CaptureStderr();
  database::CloseDatabase();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
