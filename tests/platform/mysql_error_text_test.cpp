#include <gtest/gtest.h>

#include "platform/mysql/error_text.hpp"

namespace {

using platform::mysql::OneLine;
using platform::mysql::ServerErrorText;

TEST(ServerErrorText, ShowsNumberSqlstateAndMessageOrLeavesOutAMissingSqlstate) {
  EXPECT_EQ(ServerErrorText(1045, "28000", "Access denied for user 'root'@'localhost'"),
            "Error 1045 (28000): Access denied for user 'root'@'localhost'");
  EXPECT_EQ(ServerErrorText(1040, "", "Too many connections"), "Error 1040: Too many connections");
}

TEST(OneLine, KeepsPrintableTextAndUtf8AndReplacesEverythingElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Can't connect to server on '127.0.0.1' (111)",
       "Can't connect to server on '127.0.0.1' (111)"},
      {"first line\nsecond line\r\n", "first line second line"},
      {"tab\there  and\t\tthere", "tab here and there"},
      {"plugin \x01\x7f\x1b[31m refused", "plugin ???[31m refused"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"cut \xe2\x82 short \xff\xc0\xaf", "cut ?? short ???"},
      {"C1 \xc2\x85 control", "C1 ?? control"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(OneLine(c.in), c.out);
  }
}

}  // namespace
