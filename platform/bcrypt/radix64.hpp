#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bcrypt {

// bcrypt's own radix-64 ("./A-Za-z0-9", no padding): 16 bytes become 22 characters,
// 23 bytes become 31.
std::string EncodeRadix64(std::span<const std::uint8_t> bytes);

// Decodes `count` bytes from `text`; nullopt when a character is outside the alphabet
// or the text is too short. Characters beyond what `count` bytes take are ignored.
std::optional<std::vector<std::uint8_t>> DecodeRadix64(std::string_view text, std::size_t count);

}  // namespace platform::bcrypt
