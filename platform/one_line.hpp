#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest message a log line carries; a longer one is cut and ends in "...".
inline constexpr std::size_t kMaxLineMessage = 1024;

// `message` as one line of printable text: control characters, stray bytes that are
// not UTF-8, and the characters that make a viewer show text other than it is (line
// and paragraph separators, bidirectional controls, zero-width format characters)
// become '?'; runs of white space (line breaks included) one blank. At most
// kMaxLineMessage bytes, cut between characters.
std::string OneLine(std::string_view message);

}  // namespace platform
