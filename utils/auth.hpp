#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace utils {

// The bcrypt cost of every stored password hash.
inline constexpr int kPasswordHashCost = 14;

// The highest cost of a stored hash CheckPassword verifies: each step doubles the time,
// and 18 takes about 16 seconds here; a higher one would hold the run for minutes.
inline constexpr int kMaxCheckedCost = 18;

// Fails with "bcrypt: password length exceeds 72 bytes" for longer passwords, which
// HashPassword and CheckPassword refuse too.
platform::Status CheckPasswordLength(std::string_view password);

// How many characters (Unicode code points) the UTF-8 `password` holds: its bytes but
// the continuation bytes of multi-byte characters.
int PasswordCharacters(std::string_view password);

// Hashes the password's bytes (UTF-8, as they stand) into the 60-character bcrypt
// "$2a$14$..." text stored in users.password_hash, with a fresh random salt.
// Fails, with nothing hashed, for passwords over 72 bytes or when no salt can be drawn.
platform::Result<std::string> HashPassword(std::string_view password);

// Whether `password` is the one `stored` was made from: a bcrypt hash in any of its
// published forms ($2a$, $2b$, $2y$), verified at its own cost in constant time.
// Fails for a stored value that is no such hash, for a cost above kMaxCheckedCost, and
// for a password over 72 bytes; the error never shows the stored value.
platform::Result<bool> CheckPassword(std::string_view password, std::string_view stored);

// The cost of `stored` where it is a bcrypt hash made at a lower cost than
// kPasswordHashCost: once its password is known to match, it is worth making anew.
// Nullopt for a hash at that cost or above, and for what is no bcrypt hash.
std::optional<int> LowerCost(std::string_view stored);

// A new password from the operating system's secure random source: 24 letters and
// digits (over 140 bits), which survive copying, pasting and shells.
platform::Result<std::string> GeneratePassword();

}  // namespace utils
