#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// The whole content of the regular file at `path` (UTF-8; UTF-16 inside on Windows),
// for a setting that may be a secret. Fails for a missing or unreadable file, one that
// is not a regular file (checked before it is opened: a FIFO or a device is never
// opened), or one larger than `limit` bytes. Errors name the path and never show any
// content; whatever was read is wiped when the read fails.
Result<std::string> ReadSecretFile(const std::string& path, std::size_t limit);

// Writes `content` to a new file at `path`, readable and writable by this process's
// user alone (mode 0600; on Windows an access list that names the owner only), and
// flushes it to disk before returning. Fails, changing nothing, where anything exists
// at `path` already, a symbolic link included (it is never followed); a file left
// half written is removed. Errors name no content.
Status WriteNewSecretFile(const std::string& path, std::string_view content);

// Whether WriteNewSecretFile could write at `path`, found without creating anything:
// nothing is there yet (not even a link), and this process may add files to its
// folder. Fails in the words the write would fail with.
Status CheckNewSecretFile(const std::string& path);

// Removes the file at `path`, if it can; the file WriteNewSecretFile wrote, where what
// it holds turned out useless.
void RemoveSecretFile(const std::string& path);

}  // namespace platform
