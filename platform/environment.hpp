#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"

namespace platform {

// The value of the process's environment variable `name`, nullopt when it is unset.
// Fails when the value cannot be read faithfully (on Windows: not valid UTF-16, or the
// system refused); the error names the variable but never shows its value.
Result<std::optional<std::string>> GetEnvironment(const std::string& name);

// Removes the variable `name` from the process's environment.
void UnsetEnvironment(const std::string& name);

}  // namespace platform
