#include "utils/auth.hpp"

#include "platform/bcrypt/bcrypt.hpp"
#include "platform/os/os.hpp"

namespace utils {

platform::Result<std::string> HashPassword(std::string_view password) {
  if (auto error = platform::bcrypt::CheckPasswordLength(password)) return *error;
  platform::bcrypt::Salt salt{};
  if (auto error = platform::FillSecureRandom(salt)) return *error;
  return platform::bcrypt::Hash2a(password, salt, kPasswordHashCost);
}

}  // namespace utils
