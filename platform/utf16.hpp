#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `text` converted from UTF-16 to UTF-8; nullopt when it is not valid UTF-16 (a lone
// surrogate), which is never guessed at or replaced.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

}  // namespace platform
