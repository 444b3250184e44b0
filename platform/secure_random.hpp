#pragma once

#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace platform {

// Fills `out` from the operating system's cryptographically secure random source.
// Returns the source's failure as an error; `out` is then unspecified.
Status FillSecureRandom(std::span<std::uint8_t> out);

}  // namespace platform
