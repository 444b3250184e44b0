#pragma once

#include <cstddef>
#include <string>

#include "platform/error.hpp"

namespace platform {

// The whole content of the regular file at `path` (UTF-8; UTF-16 inside on Windows),
// for a setting that may be a secret. Fails for a missing or unreadable file, one that
// is not a regular file (checked before it is opened: a FIFO or a device is never
// opened), or one larger than `limit` bytes. Errors name the path and never show any
// content; whatever was read is wiped when the read fails.
Result<std::string> ReadSecretFile(const std::string& path, std::size_t limit);

}  // namespace platform
