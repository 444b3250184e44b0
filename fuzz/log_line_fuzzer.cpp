// Any message, from a setting, the server or the library, in both forms of a log line:
// one line of printable text within the cap, and in JSON one valid object with exactly
// the expected fields, every value a string.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "platform/one_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The input is a message and, after its first NUL, a field's value.
  const std::size_t nul = input.find('\0');
  const std::string message = input.substr(0, nul);
  const std::string value = nul == std::string::npos ? "" : input.substr(nul + 1);

  const std::string folded = platform::OneLine(message);
  if (folded.size() > platform::kMaxLineMessage) __builtin_trap();
  for (const char c : folded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) __builtin_trap();
  }

  const platform::LocalDateTime when{2026, 12, 16, 3, 4, 5, -(9 * 60 + 30)};
  const std::string text = platform::FormatLogLine(when, message);
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1 ||
      text.find('\r') != std::string::npos) {
    __builtin_trap();
  }

  const std::string line = platform::FormatJsonLogLine(when, platform::LogLevel::kError, message,
                                                       {{"step", "fuzz"}, {"error", value}});
  if (line.back() != '\n' || line.find('\n') != line.size() - 1) __builtin_trap();
  const auto object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object() || object.size() != 5) __builtin_trap();
  for (const char* field : {"time", "level", "msg", "step", "error"}) {
    if (!object.contains(field) || !object[field].is_string()) __builtin_trap();
  }
  if (object["msg"].get<std::string>() != folded) __builtin_trap();
  if (object["error"].get<std::string>() != platform::OneLine(value)) __builtin_trap();
  return 0;
}
