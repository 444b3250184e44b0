#include "platform/log/log.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/one_line.hpp"
#include "platform/os/os.hpp"

namespace platform {
namespace {

LogFormat format = LogFormat::kText;

// `text` as a JSON string. OneLine has turned control characters into '?' already;
// they are escaped all the same, so that no text can ever break the object.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + '"';
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
    default:
      return "info";
  }
}

void Write(LogLevel level, std::string_view message, const LogFields& fields) {
  const LocalDateTime now = ToLocalTime(std::chrono::system_clock::now());
  const std::string line = format == LogFormat::kJson
                               ? FormatJsonLogLine(now, level, message, fields)
                               : FormatLogLine(now, message);
  // One write per line, so lines from other processes cannot interleave inside it.
  WriteStandardError(line);
}

}  // namespace

std::optional<LogFormat> ParseLogFormat(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "text") return LogFormat::kText;
  if (lower == "json") return LogFormat::kJson;
  return std::nullopt;
}

void SetLogFormat(LogFormat chosen) { format = chosen; }

std::string FormatLogLine(const LocalDateTime& when, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d/%02d/%02d %02d:%02d:%02d ", when.year, when.month,
                when.day, when.hour, when.minute, when.second);
  // Folded here, where every line is made, so that no text from a setting, the
  // server or the library can break a line in two or carry control characters.
  return std::string(stamp) + OneLine(message) + '\n';
}

std::string FormatJsonLogLine(const LocalDateTime& when, LogLevel level,
                              std::string_view message, const LogFields& fields) {
  // Zones are less than a day from UTC.
  const int offset = std::clamp(when.utc_offset_minutes, -(24 * 60 - 1), 24 * 60 - 1);
  const int magnitude = std::abs(offset);
  char zone[16] = "Z";
  if (offset != 0) {
    std::snprintf(zone, sizeof(zone), "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
  }
  char stamp[48];
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02dT%02d:%02d:%02d%s", when.year, when.month,
                when.day, when.hour, when.minute, when.second, zone);
  std::string line = "{\"time\":\"";
  line += stamp;
  line += "\",\"level\":\"";
  line += LevelName(level);
  line += "\",\"msg\":";
  line += JsonString(OneLine(message));
  for (const auto& [name, value] : fields) {
    line += ',';
    line += JsonString(name);
    line += ':';
    line += JsonString(OneLine(value));
  }
  line += "}\n";
  return line;
}

void Log(std::string_view message, const LogFields& fields) {
  Write(LogLevel::kInfo, message, fields);
}

void Warn(std::string_view message, const LogFields& fields) {
  Write(LogLevel::kWarn, message, fields);
}

void Fatal(std::string_view label, const Error& cause) {
  // "Failed to look up admin user:" names the step "look up admin user".
  std::string_view step = label;
  if (step.ends_with(':')) step.remove_suffix(1);
  if (step.starts_with("Failed to ")) step.remove_prefix(10);
  Write(LogLevel::kError, std::string(label) + cause.message(),
        {{"step", std::string(step)}, {"error", cause.message()}});
  std::_Exit(1);
}

}  // namespace platform
