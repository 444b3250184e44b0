/*
 * Turns bytes into bcrypt's radix-64 text and back, three bytes to four characters, high bits
 * first. Both directions rest on one alphabet: the encoder indexes it, and the decoder looks
 * characters up in a reverse table built from it at compile time. Nothing is padded; a last group
 * of one or two bytes takes two or three characters.
 */
#include "platform/bcrypt/radix64.hpp"

#include <array>

namespace platform::bcrypt {
namespace {

constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr std::array<std::int8_t, 256> BuildReverse() {
  std::array<std::int8_t, 256> reverse{};
  // Zero is the value of '.', so characters outside the alphabet need -1 to be told apart.
  reverse.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    reverse[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return reverse;
}

constexpr std::array<std::int8_t, 256> kReverse = BuildReverse();

}  // namespace

std::string EncodeRadix64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up: 16 bytes give (64 + 2) / 3 = 22 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned c1 = bytes[i++];
    out += kAlphabet[c1 >> 2];
    c1 = (c1 & 0x03) << 4;
    if (i >= bytes.size()) {
      out += kAlphabet[c1];
      break;
    }
    unsigned c2 = bytes[i++];
    out += kAlphabet[c1 | (c2 >> 4)];
    c1 = (c2 & 0x0f) << 2;
    if (i >= bytes.size()) {
      out += kAlphabet[c1];
      break;
    }
    c2 = bytes[i++];
    out += kAlphabet[c1 | (c2 >> 6)];
    out += kAlphabet[c2 & 0x3f];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> DecodeRadix64(std::string_view text, std::size_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  std::size_t pos = 0;
  auto next = [&]() -> int {
    if (pos >= text.size()) return -1;
    return kReverse[static_cast<unsigned char>(text[pos++])];
  };
  while (out.size() < count) {
    const int c1 = next();
    const int c2 = next();
    if (c1 < 0 || c2 < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((c1 << 2) | ((c2 & 0x30) >> 4)));
    // When the last byte ends here, c2's low four bits are dropped unchecked, so several texts
    // decode to the same bytes.
    if (out.size() == count) break;
    const int c3 = next();
    if (c3 < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(((c2 & 0x0f) << 4) | ((c3 & 0x3c) >> 2)));
    if (out.size() == count) break;
    const int c4 = next();
    if (c4 < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(((c3 & 0x03) << 6) | c4));
  }
  return out;
}

}  // namespace platform::bcrypt
