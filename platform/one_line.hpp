#pragma once

#include <string>
#include <string_view>

namespace platform {

// `message` as one line of printable text: control characters and stray bytes that
// are not UTF-8 become '?', runs of white space (line breaks included) one blank.
std::string OneLine(std::string_view message);

}  // namespace platform
