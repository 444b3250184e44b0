/*
 * Fixes the exact wording of a server error: the SQLSTATE stands in parentheses after the number,
 * and an empty one takes its parentheses along.
 */
#include <gtest/gtest.h>

#include "platform/mysql/error_text.hpp"

namespace {

using platform::mysql::ServerErrorText;

TEST(ServerErrorText, ShowsNumberSqlstateAndMessageOrLeavesOutAMissingSqlstate) {
  EXPECT_EQ(ServerErrorText(1045, "28000", "Access denied for user 'root'@'localhost'"),
            "Error 1045 (28000): Access denied for user 'root'@'localhost'");
  EXPECT_EQ(ServerErrorText(1040, "", "Too many connections"), "Error 1040: Too many connections");
}

}  // namespace
