#include "utils/auth.hpp"

#include <array>
#include <cstdint>

#include "platform/bcrypt/bcrypt.hpp"
#include "platform/os/os.hpp"
#include "platform/secure_memory.hpp"

namespace utils {

int PasswordCharacters(std::string_view password) {
  int characters = 0;
  for (const char byte : password) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

platform::Status CheckPasswordLength(std::string_view password) {
  return platform::bcrypt::CheckPasswordLength(password);
}

platform::Result<std::string> HashPassword(std::string_view password) {
  if (auto error = platform::bcrypt::CheckPasswordLength(password)) return *error;
  platform::bcrypt::Salt salt{};
  if (auto error = platform::FillSecureRandom(salt)) return *error;
  return platform::bcrypt::Hash2a(password, salt, kPasswordHashCost);
}

platform::Result<bool> CheckPassword(std::string_view password, std::string_view stored) {
  auto parsed = platform::bcrypt::ParseHash(stored);
  if (!parsed.ok()) return parsed.error();
  if (parsed.value().cost > kMaxCheckedCost) {
    return platform::Error("its cost " + std::to_string(parsed.value().cost) + " is above " +
                           std::to_string(kMaxCheckedCost) + ", the most this command verifies");
  }
  return platform::bcrypt::Matches(password, parsed.value());
}

std::optional<int> LowerCost(std::string_view stored) {
  auto parsed = platform::bcrypt::ParseHash(stored);
  if (!parsed.ok() || parsed.value().cost >= kPasswordHashCost) return std::nullopt;
  return parsed.value().cost;
}

platform::Result<std::string> GeneratePassword() {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kLength = 24;
  // Bytes from 248 up would favour the alphabet's first letters: they are drawn again.
  constexpr unsigned kUnbiased = 256 - 256 % kAlphabet.size();
  std::string password;
  password.reserve(kLength);  // no partial copy left behind in freed memory
  std::array<std::uint8_t, 64> random{};
  while (password.size() < kLength) {
    if (auto error = platform::FillSecureRandom(random)) {
      platform::SecureWipe(password.data(), password.size());
      return *error;
    }
    for (const std::uint8_t byte : random) {
      if (byte < kUnbiased && password.size() < kLength) {
        password += kAlphabet[byte % kAlphabet.size()];
      }
    }
  }
  platform::SecureWipe(random.data(), random.size());
  return password;
}

}  // namespace utils
