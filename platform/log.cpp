#include "platform/log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/one_line.hpp"
#include "platform/os/os.hpp"

namespace platform {

std::string FormatLogLine(const LocalDateTime& when, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d/%02d/%02d %02d:%02d:%02d ", when.year, when.month,
                when.day, when.hour, when.minute, when.second);
  // Folded here, where every line is made, so that no text from a setting, the
  // server or the library can break a line in two or carry control characters.
  return std::string(stamp) + OneLine(message) + '\n';
}

void Log(std::string_view message) {
  const std::string line = FormatLogLine(ToLocalTime(std::chrono::system_clock::now()), message);
  // One write per line, so lines from other processes cannot interleave inside it.
  WriteStandardError(line);
}

void Fatal(std::string_view label, const Error& cause) {
  Fatal(std::string(label) + cause.message());
}

void Fatal(std::string_view message) {
  Log(message);
  std::_Exit(1);
}

}  // namespace platform
