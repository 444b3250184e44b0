// A setting file of any content, read as <NAME>_FILE gives it: either a value that is
// the content without a leading byte-order mark and one line end, or an error that
// names the file and a reason, never the content.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "database/settings.hpp"

namespace {

// The file every input is written to, removed when the fuzzer exits (it ends by exit(),
// which runs this destructor).
struct ScratchFile {
  std::string path = "/tmp/create-admin-fuzz-setting-" + std::to_string(getpid());
  ~ScratchFile() { std::remove(path.c_str()); }
};

const std::string& FilePath() {
  static const ScratchFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << content;
  const database::EnvLookup lookup =
      [](const std::string& key) -> platform::Result<std::optional<std::string>> {
    if (key == "DB_PASSWORD_FILE") return std::optional<std::string>(FilePath());
    return std::optional<std::string>();
  };
  const auto read = database::ReadSetting("DB_PASSWORD", lookup);
  if (!read.ok()) {
    const std::string named = "DB_PASSWORD_FILE \"" + FilePath() + "\": ";
    const std::string& message = read.error().message();
    const std::string reason = message.substr(std::min(message.size(), named.size()));
    const bool known = message.starts_with(named) &&
                       (reason == "the file is empty" || reason == "the file holds a NUL byte" ||
                        reason.starts_with("the file is UTF-16") ||
                        reason.starts_with("larger than "));
    if (!known) __builtin_trap();
    return 0;
  }
  if (!read.value()) __builtin_trap();  // a file that is named always gives a value or an error
  std::string expected = content;
  database::TrimSettingFile(expected);
  const std::string& value = read.value()->value;
  if (value != expected || value.empty() || value.find('\0') != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
