#pragma once

#include <string_view>

namespace platform {

// Writes the bytes to standard error as they are (no newline translation), at once.
void WriteStandardError(std::string_view bytes);

}  // namespace platform
