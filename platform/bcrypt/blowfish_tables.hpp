#pragma once

#include <cstdint>

namespace platform::bcrypt {

// Blowfish's whole key-dependent state in one block, so the P-array and the four
// S-boxes are all reachable from a single base address.
struct BlowfishState {
  std::uint32_t p[18];
  std::uint32_t s[4][256];
};

// The state before any key is mixed in.
extern const BlowfishState kBlowfishInitialState;

}  // namespace platform::bcrypt
