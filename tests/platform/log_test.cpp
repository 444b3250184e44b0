/*
 * Checks how messages become single log lines, as text or JSON, and how the process ends after a
 * fatal error. The formatters get a fixed LocalDateTime, so whole lines can be compared without
 * reading the clock. Only the time zone test changes state shared by the process, the TZ variable,
 * and it puts that back at the end. The fatal error runs in a child process, as it would otherwise
 * end the test run.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/one_line.hpp"

namespace {

using platform::FormatLogLine;
using platform::LocalDateTime;
using platform::OneLine;

TEST(FormatLogLine, StampsLocalTimeAndEndsWithOneNewline) {
  const LocalDateTime when{2026, 1, 2, 3, 4, 5};
  struct Case {
    const char* message;
    const char* line;
  };
  // A newline already at the end is not doubled, and an empty message still leaves the space after
  // the time.
  const Case cases[] = {
      {"Role: admin", "2026/01/02 03:04:05 Role: admin\n"},
      {"ends with newline\n", "2026/01/02 03:04:05 ends with newline\n"},
      {"", "2026/01/02 03:04:05 \n"},
      // Whatever a message holds, it stays one line.
      {"invalid port \"12\n34\": want", "2026/01/02 03:04:05 invalid port \"12 34\": want\n"},
      {"two\r\nlines\n\n", "2026/01/02 03:04:05 two lines\n"},
      {"bell\a and \x1b[2J", "2026/01/02 03:04:05 bell? and ?[2J\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatLogLine(when, c.message), c.line);
  }
  // The year is padded to four digits, so every time stamp has the same width.
  EXPECT_EQ(FormatLogLine({999, 12, 31, 23, 59, 59}, "x"), "0999/12/31 23:59:59 x\n");
}

TEST(FormatJsonLogLine, OneObjectWithAnRfc3339TimeTheLevelTheTextLinesMessageAndFields) {
  using platform::FormatJsonLogLine;
  using platform::LogLevel;
  struct Case {
    LocalDateTime when;
    LogLevel level;
    std::string message;
    platform::LogFields fields;
    std::string line;
  };
  // The seventh number of the time is the offset from UTC in minutes: 345 is 5 * 60 + 45, written
  // +05:45, -210 becomes -03:30, and 0 becomes Z. Raw literals take no escapes, so the newline and
  // the UTF-8 bytes stand in ordinary literals beside them.
  const Case cases[] = {
      {{2026, 1, 2, 3, 4, 5, 345},
       LogLevel::kInfo,
       "Role: admin",
       {},
       R"({"time":"2026-01-02T03:04:05+05:45","level":"info","msg":"Role: admin"})"
       "\n"},
      {{2026, 7, 1, 23, 0, 0, -210},
       LogLevel::kWarn,
       "w",
       {{"event", "x"}},
       R"({"time":"2026-07-01T23:00:00-03:30","level":"warn","msg":"w","event":"x"})"
       "\n"},
      // The message folded as in the text form; quotes and backslashes escaped, UTF-8 kept.
      {{2026, 1, 2, 3, 4, 5, 0},
       LogLevel::kError,
       "Unknown database 'q\"b\\s\x01\ncaf\xc3\xa9\xff'",
       {{"error", "a\"\x7f"}},
       R"({"time":"2026-01-02T03:04:05Z","level":"error","msg":"Unknown database 'q\"b\\s? caf)"
       "\xc3\xa9"
       R"(?'","error":"a\"?"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatJsonLogLine(c.when, c.level, c.message, c.fields), c.line);
  }
}

TEST(ParseLogFormat, TakesTextOrJsonInAnyCaseOnly) {
  using platform::LogFormat;
  EXPECT_EQ(platform::ParseLogFormat(""), LogFormat::kText);
  EXPECT_EQ(platform::ParseLogFormat("text"), LogFormat::kText);
  EXPECT_EQ(platform::ParseLogFormat("Text"), LogFormat::kText);
  EXPECT_EQ(platform::ParseLogFormat("json"), LogFormat::kJson);
  EXPECT_EQ(platform::ParseLogFormat("JSON"), LogFormat::kJson);
  // Spaces are not trimmed, and a word that merely begins with a known name is refused.
  for (const char* other : {"json ", " text", "logfmt", "jsonl"}) {
    EXPECT_EQ(platform::ParseLogFormat(other), std::nullopt) << other;
  }
}

TEST(OneLine, KeepsPrintableTextAndUtf8AndReplacesEverythingElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A run of white space becomes one space, or nothing at the end. Of an escape sequence only the
  // ESC byte is replaced, so "[31m" stays as plain text. Broken UTF-8 gives one '?' per byte, and
  // so does a well-formed control such as C2 85.
  const Case cases[] = {
      {"Can't connect to server on '127.0.0.1' (111)",
       "Can't connect to server on '127.0.0.1' (111)"},
      {"first line\nsecond line\r\n", "first line second line"},
      {"tab\there  and\t\tthere", "tab here and there"},
      {"plugin \x01\x7f\x1b[31m refused", "plugin ???[31m refused"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"cut \xe2\x82 short \xff\xc0\xaf", "cut ?? short ???"},
      {"C1 \xc2\x85 control", "C1 ?? control"},
      // Characters that make a viewer show another line or another order than the text,
      // one '?' per byte as for other characters that are not shown.
      {"db\u2028Admin user created", "db???Admin user created"},
      {"a\u2029b", "a???b"},
      {"\u202Enimda\u202C", "???nimda???"},
      {"\u2066x\u2069", "???x???"},
      {"zero\u200Bwidth\uFEFF", "zero???width???"},
      {"\u061Carabic mark", "??arabic mark"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(OneLine(c.in), c.out);
  }
}

TEST(OneLine, CapsAMessageBetweenCharacters) {
  const std::size_t cap = platform::kMaxLineMessage;
  // A message of exactly the cap is not cut and gets no dots.
  EXPECT_EQ(OneLine(std::string(cap, 'x')), std::string(cap, 'x'));
  const std::string cut = OneLine(std::string(16 * 1024 * 1024, 'x'));
  EXPECT_EQ(cut.size(), cap);
  EXPECT_TRUE(cut.ends_with("x..."));
  // A two-byte character across the cap is dropped whole.
  const std::string accents = OneLine(std::string(cap - 4, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9");
  // The input has cap + 2 bytes. The dots take three of the cap, leaving cap - 3 for text; the
  // first accent would end at cap - 2, so the result is one byte below the cap.
  EXPECT_EQ(accents, std::string(cap - 4, 'x') + "...");
  // The cap counts what is written, after white space has been folded.
  EXPECT_EQ(OneLine(std::string(cap, '\n') + "end"), "end");
}

TEST(ToLocalTime, FollowsTheTimeZoneOfTheProcess) {
  // 2026-12-15 03:19:57 UTC
  const auto when = std::chrono::system_clock::from_time_t(1797304797);
  struct Case {
    const char* tz;
    LocalDateTime expected;
  };
  // POSIX writes the offset with the sign reversed: "-5:45" lies east of UTC, so 03:19 becomes
  // 09:04, and "10" lies west, which leads back to 17:19 on the day before.
  const Case cases[] = {
      {"UTC0", {2026, 12, 15, 3, 19, 57}},
      {"<+0545>-5:45", {2026, 12, 15, 9, 4, 57}},
      {"<-10>10", {2026, 12, 14, 17, 19, 57}},
  };
  const char* saved = std::getenv("TZ");
  // A copy is needed because setenv may invalidate the pointer that getenv returned.
  const std::string restore = saved ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    const LocalDateTime got = platform::ToLocalTime(when);
    // The text form shows no UTC offset, so the expected values can leave it out.
    EXPECT_EQ(FormatLogLine(got, ""), FormatLogLine(c.expected, ""));
  }
  // An unset TZ has to be removed again, as an empty one is a setting of its own.
  if (saved) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// Leaves a trace on stderr if the stack is unwound or the block is left normally.
struct SaysGoodbye {
  ~SaysGoodbye() { std::fputs("destructor ran\n", stderr); }
};

TEST(FatalDeathTest, WritesLabelAndCauseAsOneLineThenExitsWith1) {
  // The pattern is anchored at both ends, so any further output fails the test, including the line
  // from guard's destructor. Fatal must therefore exit without unwinding the stack. It also joins
  // label and cause with no space between them.
  EXPECT_EXIT(
      {
        SaysGoodbye guard;
        platform::Fatal("Failed to initialize database:",
                        platform::Error("failed to ping database: refused"));
      },
      testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "Failed to initialize database:failed to ping database: refused\n$");
}

}  // namespace
