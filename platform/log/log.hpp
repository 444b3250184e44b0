#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/os/os.hpp"

namespace platform {

// How log lines are written: "YYYY/MM/DD HH:MM:SS message", or one JSON object per
// line for collectors.
enum class LogFormat { kText, kJson };

// LOG_FORMAT's value: empty or "text", or "json", in any case; nullopt for anything else.
std::optional<LogFormat> ParseLogFormat(std::string_view text);

// Chooses the format of every later line; text until then.
void SetLogFormat(LogFormat format);

enum class LogLevel { kInfo, kWarn, kError };

// What a line reports, beside its message, for the JSON form: name and text.
using LogFields = std::vector<std::pair<std::string, std::string>>;

// "YYYY/MM/DD HH:MM:SS message\n", the message folded onto one printable line.
std::string FormatLogLine(const LocalDateTime& when, std::string_view message);

// {"time":"<RFC 3339, local, with its offset>","level":...,"msg":...,<fields>}\n: the
// message folded as the text form folds it, every value a JSON string.
std::string FormatJsonLogLine(const LocalDateTime& when, LogLevel level, std::string_view message,
                              const LogFields& fields = {});

// Writes one log line, stamped with the current local time, to standard error.
void Log(std::string_view message, const LogFields& fields = {});
void Warn(std::string_view message, const LogFields& fields = {});

// Writes "<label><cause's message>" as one log line and ends the process at once
// with status 1: no destructors, scope guards or exit handlers run. The JSON form
// names the step ("look up admin user" for "Failed to look up admin user:") and the
// cause apart.
[[noreturn]] void Fatal(std::string_view label, const Error& cause);

}  // namespace platform
