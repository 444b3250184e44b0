/*
 * Fills the caller's buffer through getrandom(), looping until it is full or a call fails.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/secure_random.hpp"

namespace platform {

Status FillSecureRandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // Flags 0 blocks until the kernel's generator is seeded; a short count resumes at `filled`.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("secure random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

}  // namespace platform
