// bcrypt's radix-64 and stored hashes: decoding what was encoded gives the bytes back,
// and a text the parser takes is exactly the text of what it parsed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/bcrypt/bcrypt.hpp"
#include "platform/bcrypt/radix64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string encoded = platform::bcrypt::EncodeRadix64(bytes);
  if (encoded.size() != (size * 4 + 2) / 3) __builtin_trap();
  const auto decoded = platform::bcrypt::DecodeRadix64(encoded, size);
  if (!decoded || !std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end())) {
    __builtin_trap();
  }

  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)platform::bcrypt::DecodeRadix64(text, size);
  const auto parsed = platform::bcrypt::ParseHash(text);
  if (parsed.ok() && platform::bcrypt::FormatHash(parsed.value()) != text) __builtin_trap();
  return 0;
}
