// LOG_FORMAT=json: one JSON object per line, with the fields that say what happened.
// (Every other black-box test runs once more in this form: the sanitize suite sets
// CREATE_ADMIN_TEST_LOG_FORMAT=json, and CheckRun parses each line.)

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::Env;
using test_support::kOpenFailed;
using Object = std::map<std::string, std::string>;

// Puts a backslash before each character that has a meaning in a regular expression, so that text
// matches itself: "a.b" becomes "a\.b". In the replacement, $& stands for the matched character
// and the backslash before it is literal.
std::string RegexQuoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class JsonLogs : public test_support::AppDatabaseTest {
 protected:
  Env JsonEnv() const {
    Env env = BaseEnv();
    env["LOG_FORMAT"] = "json";
    return env;
  }
};

TEST_F(JsonLogs, CreatedFoundAndFailedRunsSayWhatHappenedInFields) {
  Env env = JsonEnv();
  env["ADMIN_PASSWORD"] = "json-Admin-pw";
  const CommandRun created = test_support::RunCreateAdmin(env);
  EXPECT_EQ(created.exit_code, 0);
  // Five lines: connected, created, one each for email and role, and closed. The second object
  // carries email and role as well, so a reader of the fields needs that one line alone.
  ASSERT_EQ(created.objects.size(), 5u);
  // The expected time is copied from the actual object, so the value is not checked but the field
  // must exist, or at() throws. Comparing whole maps also fails on a field too many.
  EXPECT_EQ(created.objects[0], (Object{{"time", created.objects[0].at("time")},
                                        {"level", "info"},
                                        {"msg", Connected()},
                                        {"event", "connected"},
                                        {"database", db_}}));
  EXPECT_EQ(created.objects[1], (Object{{"time", created.objects[1].at("time")},
                                        {"level", "info"},
                                        {"msg", "Admin user created successfully with ID: 1"},
                                        {"event", "admin_created"},
                                        {"id", "1"},
                                        {"email", "admin@quorlane.com"},
                                        {"role", "admin"}}));
  EXPECT_EQ(created.messages[4], "Database connection closed");

  const CommandRun found = test_support::RunCreateAdmin(env);
  EXPECT_EQ(found.exit_code, 0);
  // Three lines: connected, found and closed. The account is there already, so the password in the
  // environment goes unused.
  ASSERT_EQ(found.objects.size(), 3u);
  EXPECT_EQ(found.objects[1], (Object{{"time", found.objects[1].at("time")},
                                      {"level", "info"},
                                      {"msg", "Admin user already exists with ID: 1"},
                                      {"event", "admin_found"},
                                      {"id", "1"},
                                      {"email", "admin@quorlane.com"}}));

  // Breaks the login, so the run ends before it connects and logs a single line at level error.
  env["DB_PASSWORD"] = "not-the-password";
  const CommandRun failed = test_support::RunCreateAdmin(env);
  EXPECT_EQ(failed.exit_code, 1);
  ASSERT_EQ(failed.objects.size(), 1u);
  const Object& line = failed.objects[0];
  EXPECT_EQ(line.at("level"), "error");
  EXPECT_EQ(line.at("step"), "initialize database");
  EXPECT_TRUE(
      test_support::StartsWith(line.at("error"), "failed to ping database: Error 1045 (28000): "));
  // The message repeats the error field after the step, with no space behind the colon, so both
  // forms of the log say the same.
  EXPECT_EQ(line.at("msg"), "Failed to initialize database:" + line.at("error"));
}

// The line that says what carries the link has fields of its own.
TEST_F(JsonLogs, TheLinkLineSaysWhatCarriesTheSessionsInFields) {
  Env env = JsonEnv();
  env["DB_SSL_MODE"] = "REQUIRED";
  const CommandRun tls = test_support::RunCreateAdmin(env);
  // The link line comes second, right after "connected". No ADMIN_PASSWORD is set, so what follows
  // is a failure this test does not look at; hence a minimum count and no check of the exit code.
  ASSERT_GE(tls.objects.size(), 2u);
  const Object& link = tls.objects[1];
  EXPECT_EQ(link.at("event"), "link");
  EXPECT_TRUE(test_support::StartsWith(link.at("protocol"), "TLSv1.")) << link.at("protocol");
  // REQUIRED encrypts the link without checking the server's certificate, and the field must say
  // so rather than let TLS pass for a verified server.
  EXPECT_EQ(link.at("verified"), "nothing");
  if (!test_support::RunningUnderWine()) {  // Schannel under wine names no cipher
    EXPECT_FALSE(link.at("cipher").empty());
  }
  env["DB_SSL_MODE"] = "DISABLED";
  const CommandRun plain = test_support::RunCreateAdmin(env);
  ASSERT_GE(plain.objects.size(), 2u);
  // The whole object is compared, so a plain link must have a reason and must not have a cipher
  // field.
  EXPECT_EQ(plain.objects[1], (Object{{"time", plain.objects[1].at("time")},
                                      {"level", "info"},
                                      {"msg", "Link: plain TCP, no TLS (DB_SSL_MODE is DISABLED)"},
                                      {"event", "link"},
                                      {"protocol", "TCP"},
                                      {"verified", "nothing"},
                                      {"reason", "DB_SSL_MODE is DISABLED"}}));
}

TEST_F(JsonLogs, AnyByteInAMessageStaysValidJson) {
  // Quotes, a backslash, control characters, a byte that is not UTF-8 and a line
  // separator, as a server would repeat them in its error.
  Env env = JsonEnv();
  // Thirteen bytes: five printable ones, \x01, \x1f, a tab, the lone \xff, the three bytes of
  // U+2028 and a final x. No such database exists, so the server's error carries the name back
  // into the log line.
  env["DB_NAME"] = std::string("q\"b\\s\x01\x1f\t\xff\xe2\x80\xa8x", 13);
  const CommandRun run = test_support::RunCreateAdmin(env);  // parses every line
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.objects.size(), 1u);
  // The parser has undone the escapes, so the quote and the backslash must appear as they were
  // given. How the byte \xff comes out is left open.
  EXPECT_NE(run.objects[0].at("msg").find("q\"b\\s"), std::string::npos) << run.messages[0];
}

TEST_F(JsonLogs, TheTimeIsRfc3339InTheLocalZoneWithItsOffset) {
  // Under wine the Windows system zone, which wine derives from TZ (winter time here
  // in December, summer time in July: either way one of two offsets).
  const bool wine = test_support::RunningUnderWine();
  Env env = JsonEnv();
  // The minus sign means east of UTC in a POSIX zone, so NPT-05:45 must appear as +05:45; an
  // offset copied with its sign would fail.
  env["TZ"] = wine ? "Europe/Berlin" : "NPT-05:45";
  // Nothing listens there, so the run ends with one line, whose stamp is the one examined.
  env["DB_PORT"] = test_support::ClosedPort();
  const CommandRun run = test_support::RunCreateAdmin(env);
  ASSERT_EQ(run.objects.size(), 1u);
  const std::string& time = run.objects[0].at("time");
  if (wine) {
    EXPECT_TRUE(time.ends_with("+01:00") || time.ends_with("+02:00")) << time;
  } else {
    EXPECT_TRUE(time.ends_with("+05:45")) << time;
  }
}

TEST_F(JsonLogs, AnythingButTextOrJsonIsASettingsErrorInTheTextForm) {
  const fs::path folder =
      fs::temp_directory_path() / ("create-admin-log-format-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // Writes the file and returns its path as the program must name it: under wine the host's root
  // is drive Z:. Calling it twice with the same arguments writes the same content again and gives
  // the same path, which the third case uses to build its expected message.
  auto file = [&](const std::string& name, const std::string& content) {
    std::ofstream(folder / name, std::ios::binary) << content;
    const std::string path = (folder / name).string();
    return test_support::RunningUnderWine() ? "Z:" + path : path;
  };
  struct Case {
    Env settings;
    std::string line;  // the one line, in the text form
  };
  // The cases cover an unknown value in the variable, one in the file, and both sources at once,
  // which is refused although each is valid alone. For the file, the message names the path and
  // not the content.
  const Case cases[] = {
      {{{"LOG_FORMAT", "JSONL"}},
       "Failed to start:invalid LOG_FORMAT \"JSONL\": want text or json"},
      {{{"LOG_FORMAT", "logfmt"}},
       "Failed to start:invalid LOG_FORMAT \"logfmt\": want text or json"},
      {{{"LOG_FORMAT_FILE", file("bad", "yaml\n")}},
       "Failed to start:LOG_FORMAT_FILE \"" + file("bad", "yaml\n") +
           "\": invalid log format: want text or json"},
      {{{"LOG_FORMAT", "json"}, {"LOG_FORMAT_FILE", file("good", "json\n")}},
       "Failed to start:LOG_FORMAT and LOG_FORMAT_FILE are both set: give only one of them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Started directly because the raw standard error is needed here, with its stamp and line end.
    const auto run =
        test_support::StartCreateAdmin(BaseEnvWith(c.settings))->Wait(std::chrono::minutes(1));
    EXPECT_EQ(run.exit_code, 1);
    // regex_match must cover the entire output, so a second line or any JSON would fail. The
    // expected line is quoted first, since it holds dots and other special characters.
    EXPECT_TRUE(std::regex_match(run.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" +
                                                     RegexQuoted(c.line) + "\n")))
        << run.err;
  }
  // From a file, the format applies as from the variable, in any case.
  for (const Env& given : {Env{{"LOG_FORMAT_FILE", file("good", "json\n")}},
                           Env{{"LOG_FORMAT", "JSON"}}}) {
    // The closed port makes the run log one failure and end, which is enough to see the form. The
    // content "json\n" also shows that a line end after the value is accepted.
    Env json = BaseEnvWith(given);
    json["DB_PORT"] = test_support::ClosedPort();
    const auto result = test_support::StartCreateAdmin(json)->Wait(std::chrono::minutes(1));
    EXPECT_TRUE(result.err.starts_with("{\"time\":\"")) << result.err;
  }
  fs::remove_all(folder);
}

}  // namespace
