#pragma once

#include <cstddef>

namespace platform {

// Overwrites `size` bytes at `data` with zeros in a way the optimiser may not drop,
// for passwords and key material that are no longer needed.
void SecureWipe(void* data, std::size_t size) noexcept;

}  // namespace platform
