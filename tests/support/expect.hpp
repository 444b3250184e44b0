#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// How the command's fatal lines begin, for the steps that many tests see fail.
inline const std::string kOpenFailed = "Failed to initialize database:failed to open database: ";
inline const std::string kPingFailed = "Failed to initialize database:failed to ping database: ";
inline const std::string kNameFailed =
    "Failed to initialize database:failed to get database name: ";

// Whether `text` begins with `prefix`; on failure the message shows both.
inline testing::AssertionResult StartsWith(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "\"" << text << "\"\ndoes not begin with\n\"" << prefix << "\"";
}

// How many of `lines` begin with `prefix`.
inline int CountStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
  int count = 0;
  for (const auto& line : lines) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

}  // namespace test_support
