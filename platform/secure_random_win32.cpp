/*
 * Fills a buffer from the system-preferred generator one chunk at a time, stopping at the first
 * failure.
 */
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/secure_random.hpp"

namespace platform {

Status FillSecureRandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // BCryptGenRandom takes a 32-bit length, so a span above 4294967295 bytes needs several calls;
    // an empty span makes none.
    const std::size_t chunk =
        std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max());
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data() + filled, static_cast<ULONG>(chunk),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return Error("secure random source failed: NTSTATUS " +
                   std::to_string(static_cast<unsigned long>(status)));
    }
    filled += chunk;
  }
  return std::nullopt;
}

}  // namespace platform
