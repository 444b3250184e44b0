#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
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

// Whether `line` is the one that says what the link is, in DB_SSL_MODE `mode` (any
// case), over TLS or, where the server offers none, plain TCP; with REQUIRED or
// PREFERRED, `through_password` where the server proved its certificate that way.
inline testing::AssertionResult IsLinkLine(const std::string& line, std::string mode,
                                           bool tls = true, bool through_password = false) {
  for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string pattern;
  if (mode == "DISABLED") {
    pattern = "Link: plain TCP, no TLS \\(DB_SSL_MODE is DISABLED\\)";
  } else if (!tls) {
    pattern = "Link: plain TCP, no TLS \\(the server offers none\\)";
  } else {
    // Wine's schannel names no cipher.
    pattern = "Link: TLSv1\\.[23]( with [A-Za-z0-9_-]+)?, server certificate " +
              std::string(mode == "VERIFY_IDENTITY" ? "verified \\(CA and host name\\)"
                          : mode == "VERIFY_CA"     ? "verified \\(CA only, not the host name\\)"
                          : through_password        ? "verified through the password"
                                                    : "not verified");
  }
  if (std::regex_match(line, std::regex(pattern))) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << line << "\" is not the link line for " << mode;
}

// Checks that the second of a run's `lines` is the link line for `mode`, and removes it,
// leaving the lines a run without DB_SSL_MODE writes.
inline void DropLinkLine(std::vector<std::string>& lines, const std::string& mode,
                         bool through_password = false) {
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(IsLinkLine(lines[1], mode, true, through_password));
  lines.erase(lines.begin() + 1);
}

// How many of `lines` begin with `prefix`.
inline int CountStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
  int count = 0;
  for (const auto& line : lines) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

}  // namespace test_support
