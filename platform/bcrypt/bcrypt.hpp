#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::bcrypt {

inline constexpr std::size_t kMaxPasswordBytes = 72;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr int kMinCost = 4;
inline constexpr int kMaxCost = 31;
inline constexpr std::size_t kDigestBytes = 23;  // bcrypt keeps 23 of the 24 it encrypts
inline constexpr std::size_t kHashTextBytes = 60;

using Salt = std::array<std::uint8_t, kSaltBytes>;
using Digest = std::array<std::uint8_t, kDigestBytes>;

// A stored hash taken apart: "$2" + version + "$" + two cost digits + "$" + the salt
// (22 characters) + the digest (31 characters), both in bcrypt's radix-64.
struct ParsedHash {
  char version = 'a';  // 'a', 'b' or 'y': the same algorithm for passwords up to 72 bytes
  int cost = 0;
  Salt salt{};
  Digest digest{};
};

// Reads a hash in one of bcrypt's published forms ($2a$, $2b$, $2y$), exactly as bcrypt
// writes it; fails for anything else (another algorithm, a truncated or padded text,
// a cost outside 4..31, a salt or digest that is not bcrypt's own encoding of its
// bytes). The error says which part is wrong, never the text.
Result<ParsedHash> ParseHash(std::string_view text);

// The 60-character text of `hash`.
std::string FormatHash(const ParsedHash& hash);

// Whether `password` gives `stored`'s digest with its salt and cost, compared in time
// that does not depend on where they differ. Fails on an over-long password. The time
// it takes doubles with each step of the cost: a caller bounds the cost first.
Result<bool> Matches(std::string_view password, const ParsedHash& stored);

// Fails with "bcrypt: password length exceeds 72 bytes" for longer passwords: bcrypt
// would otherwise ignore the excess bytes without a word.
Status CheckPasswordLength(std::string_view password);

// Hashes the password's bytes with bcrypt version 2a (key = the bytes and one zero
// byte; 2^cost rounds of the expensive key schedule) and returns the 60-character
// "$2a$NN$<salt><hash>" text. Fails on an over-long password or a cost outside 4..31.
Result<std::string> Hash2a(std::string_view password, const Salt& salt, int cost);

// The bytes of working memory a hash needs: its key material and Blowfish state.
std::size_t ScratchBytes();

// Hash2a working in `scratch` (at least ScratchBytes(), aligned for 64-bit values),
// which it wipes before returning: a seam that lets tests see the wiping.
Result<std::string> Hash2aIn(std::span<std::byte> scratch, std::string_view password,
                             const Salt& salt, int cost);

}  // namespace platform::bcrypt
