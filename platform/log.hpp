#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/os/os.hpp"

namespace platform {

// "YYYY/MM/DD HH:MM:SS message\n", the message folded onto one printable line.
std::string FormatLogLine(const LocalDateTime& when, std::string_view message);

// Writes one log line, stamped with the current local time, to standard error.
void Log(std::string_view message);

// Writes "<label><cause's message>" as one log line and ends the process at once
// with status 1: no destructors, scope guards or exit handlers run.
[[noreturn]] void Fatal(std::string_view label, const Error& cause);
[[noreturn]] void Fatal(std::string_view message);

}  // namespace platform
