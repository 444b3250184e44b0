#pragma once

#include <string_view>

#include "platform/error.hpp"

namespace utils {

// The bcrypt cost of every stored password hash.
inline constexpr int kPasswordHashCost = 14;

// Hashes the password's bytes (UTF-8, as they stand) into the 60-character bcrypt
// "$2a$14$..." text stored in users.password_hash, with a fresh random salt.
// Fails, with nothing hashed, for passwords over 72 bytes or when no salt can be drawn.
platform::Result<std::string> HashPassword(std::string_view password);

}  // namespace utils
