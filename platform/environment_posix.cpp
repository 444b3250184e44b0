/*
 * Reads and removes variables of the process environment, keeping an unset one (nullopt) apart
 * from one set to empty text.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace platform {

Result<std::optional<std::string>> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(value);
}

void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

}  // namespace platform
