/*
 * Loops over write() until all bytes are out or a call fails.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/standard_error.hpp"

namespace platform {

void WriteStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to report it
    // After 10 of 30 bytes, the next pass sends the other 20.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace platform
