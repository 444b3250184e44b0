// The command against hostile or broken settings: each ends with one fatal line that
// names the failing step, exit status 1, nothing written and no secret shown.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace {

using test_support::CommandRun;
using test_support::Env;
using test_support::kOpenFailed;
using test_support::kPingFailed;
using test_support::Lines;
using test_support::StartsWith;

class BadSettings : public test_support::AppDatabaseTest {};

// Stands for the test server's port in a case's settings and line.
const std::string kServerPort = "{port}";
const std::string kTricky = "x'; DROP DATABASE mysql; -- \\\" \xc3\xbc\xe2\x82\xac";

struct BadSetting {
  const char* id;  // the test's name: what is wrong
  Env overrides;
  std::string prefix;  // of the one line the run writes
};

std::string WithPort(std::string text, const std::string& port) {
  for (std::size_t at = text.find(kServerPort); at != std::string::npos;
       at = text.find(kServerPort, at + port.size())) {
    text.replace(at, kServerPort.size(), port);
  }
  return text;
}

const BadSetting kBadSettings[] = {
    {"PortAbc",
     {{"DB_PORT", "abc"}},
     kOpenFailed + "invalid port \"abc\": want a number from 1 to 65535"},
    {"Port0",
     {{"DB_PORT", "0"}},
     kOpenFailed + "invalid port \"0\": want a number from 1 to 65535"},
    {"Port65536",
     {{"DB_PORT", "65536"}},
     kOpenFailed + "invalid port \"65536\": want a number from 1 to 65535"},
    {"NegativePort",
     {{"DB_PORT", "-1"}},
     kOpenFailed + "invalid port \"-1\": want a number from 1 to 65535"},
    {"PortWithABlank",
     {{"DB_PORT", " " + kServerPort}},
     kOpenFailed + "invalid port \" " + kServerPort + "\": want a number from 1 to 65535"},
    // A line break in a setting must not break the fatal line in two.
    {"PortWithALineBreak",
     {{"DB_PORT", "12\n34"}},
     kOpenFailed + "invalid port \"12 34\": want a number from 1 to 65535"},
    {"HostWithALineBreak",
     {{"DB_HOST", "no-such-host\nFake log line.invalid"}},
     kOpenFailed + "invalid host \"no-such-host Fake log line.invalid\": it holds white space"},
    {"HostThatDoesNotResolve",
     {{"DB_HOST", "no-such-host.invalid"}},
     kPingFailed + "Unknown server host 'no-such-host.invalid'"},
    {"WaitNotANumber",
     {{"DB_WAIT_SECONDS", "soon"}},
     kOpenFailed +
         "invalid DB_WAIT_SECONDS \"soon\": want a whole number of seconds from 0 to 3600"},
    {"WaitOverAnHour",
     {{"DB_WAIT_SECONDS", "3601"}},
     kOpenFailed +
         "invalid DB_WAIT_SECONDS \"3601\": want a whole number of seconds from 0 to 3600"},
    {"WaitNegative",
     {{"DB_WAIT_SECONDS", "-1"}},
     kOpenFailed + "invalid DB_WAIT_SECONDS \"-1\": want a whole number of seconds from 0 to 3600"},
    {"WaitWithAFraction",
     {{"DB_WAIT_SECONDS", "1.5"}},
     kOpenFailed +
         "invalid DB_WAIT_SECONDS \"1.5\": want a whole number of seconds from 0 to 3600"},
    // On Windows the library would take "." for its named pipe.
    {"HostDot",
     {{"DB_HOST", "."}},
     kOpenFailed +
         "invalid host \".\": it names the local named pipe, not a host to reach over TCP"},
    // The resolver reads these as 127.0.0.8 and 127.0.0.1; a certificate check would
    // compare another address than the one dialled.
    {"IPv4AddressWithALeadingZero",
     {{"DB_HOST", "127.0.0.010"}},
     kOpenFailed + "invalid host \"127.0.0.010\": write an IPv4 address as four decimal numbers"},
    {"IPv4AddressInShortForm",
     {{"DB_HOST", "127.1"}},
     kOpenFailed + "invalid host \"127.1\": write an IPv4 address as four decimal numbers"},
    {"IPv4AddressInHexadecimal",
     {{"DB_HOST", "0x7f.1"}},
     kOpenFailed + "invalid host \"0x7f.1\": write an IPv4 address as four decimal numbers"},
    // A name to the resolver, which asks DNS; an address to whoever reads it.
    {"IPv4AddressWithATrailingDot",
     {{"DB_HOST", "127.0.0.1."}},
     kOpenFailed + "invalid host \"127.0.0.1.\": an address ends in '.': write it without the "
                   "trailing dot"},
    // The resolver reads "*" as this machine.
    {"HostStar",
     {{"DB_HOST", "*"}},
     kOpenFailed + "invalid host \"*\": '*' is no host: the resolver would read it as this "
                   "machine"},
    // An address to the resolver, a name to the certificate check.
    {"IPv6AddressWithAScopeId",
     {{"DB_HOST", "fe80::1%lo"}},
     kOpenFailed + "invalid host \"fe80::1%lo\": an IPv6 scope id ('%') is not taken"},
    {"IPv6LoopbackWhereTheServerDoesNotListen",
     {{"DB_HOST", "::1"}},
     kPingFailed + "Can't connect to server on '::1'"},
    {"HostOf4000Characters", {{"DB_HOST", std::string(4000, 'h')}}, kPingFailed},
    {"UserWithQuotesBackslashesSemicolonsAndNonASCII",
     {{"DB_USER", kTricky}},
     kPingFailed + "Error 1045 (28000): Access denied for user "},
    {"DatabaseWithQuotesBackslashesSemicolonsAndNonASCII",
     {{"DB_NAME", kTricky}},
     kPingFailed + "Error 1049 (42000): Unknown database "},
    {"DatabaseWithABacktick",
     {{"DB_NAME", "q`; DROP DATABASE mysql; --"}},
     kPingFailed + "Error 1049 (42000): Unknown database "},
    {"PasswordWithSuchCharactersWrong",
     {{"DB_PASSWORD", kTricky}},
     kPingFailed + "Error 1045 (28000): Access denied for user 'root'@'localhost'"},
};

// Names the case in test output.
void PrintTo(const BadSetting& setting, std::ostream* out) { *out << setting.id; }

class EachBadSetting : public BadSettings, public testing::WithParamInterface<BadSetting> {};

TEST_P(EachBadSetting, EndsWithOneFatalLineNamingTheStep) {
  const BadSetting& c = GetParam();
  Env env = BaseEnv();
  for (const auto& [key, value] : c.overrides) env[key] = WithPort(value, server_.port());
  env.emplace("ADMIN_PASSWORD", "never-used-Admin-pw");
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_TRUE(StartsWith(run.messages[0], WithPort(c.prefix, server_.port()))) << run.messages[0];
  EXPECT_TRUE(Users().empty());
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                          "SCHEMA_NAME = 'mysql'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

INSTANTIATE_TEST_SUITE_P(BadSettings, EachBadSetting, testing::ValuesIn(kBadSettings),
                         [](const testing::TestParamInfo<BadSetting>& param) {
                           return std::string(param.param.id);
                         });

// The client library reads a host with ';' or '=' as options applied after the
// command's own, "name://" as a connection plugin and ',' as a host list: a host
// setting must change nothing but the host, so such hosts are refused at once.
TEST_F(BadSettings, HostsTheLibraryWouldReadAsOptionsAreRefused) {
  const std::string port = server_.port();
  const std::string hosts[] = {
      "host=127.0.0.1;ssl-enforce=1",
      "127.0.0.1;init-command=CREATE TABLE `" + db_ + "`.t (x INT)",
      "host=127.0.0.1;port=" + port + ";plugin-dir=/tmp",
      "127.0.0.1;protocol=socket;socket=/tmp/other.sock",
      "127.0.0.1;restricted-auth=mysql_clear_password",
      "127.0.0.1;local-infile=1",
      "replication://127.0.0.1",
      "127.0.0.1,127.0.0.1:" + port,
  };
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    Env env = BaseEnv();
    env["DB_HOST"] = host;
    env["ADMIN_PASSWORD"] = "never-used-Admin-pw";
    const CommandRun run = test_support::RunCreateAdmin(env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages,
              Lines{kOpenFailed + "invalid host \"" + host +
                    "\": ';', '=', ',' and \"://\" would make the client library read it as "
                    "options, a host list or a connection plugin"});
  }
  EXPECT_TRUE(server_
                  .Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                         "TABLE_SCHEMA = '" +
                         db_ + "' AND TABLE_NAME = 't'")
                  .empty());
  EXPECT_TRUE(Users().empty());
}

TEST_F(BadSettings, PasswordsWithAwkwardCharactersStillLogIn) {
  // Each value is handed over as a field of its own, never through a parser.
  const std::string password = "p'a\"s;s\\w@rd \xc3\xb6\xe2\x82\xac:/?#";
  CreateAccount("odd_pw", "IDENTIFIED BY 'p\\'a\"s;s\\\\w@rd \xc3\xb6\xe2\x82\xac:/?#'");
  Env env = BaseEnv();
  env["DB_USER"] = "odd_pw";
  env["DB_PASSWORD"] = password;
  env["ADMIN_PASSWORD"] = "odd-Admin-pw;'\"\\";
  const CommandRun run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages[0], Connected());
  EXPECT_EQ(Users().size(), 1u);
}

}  // namespace
