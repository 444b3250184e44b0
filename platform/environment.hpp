#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of the process's environment variable `name`; nullopt when it is unset.
std::optional<std::string> GetEnvironment(const std::string& name);

// Removes the variable `name` from the process's environment.
void UnsetEnvironment(const std::string& name);

}  // namespace platform
