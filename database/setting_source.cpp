#include "database/setting_source.hpp"

#include <cstring>

#include "platform/os/os.hpp"
#include "platform/os/secret_file.hpp"
#include "platform/secure_memory.hpp"

namespace database {

platform::Result<std::string> getEnv(const std::string& key, const std::string& default_value,
                                     const EnvLookup& lookup) {
  auto value = lookup ? lookup(key) : platform::GetEnvironment(key);
  if (!value.ok()) return value.error();
  std::optional<std::string>& text = value.value();
  if (!text || text->empty()) return default_value;
  return std::move(*text);  // no stray copy of a secret left behind
}

void TrimSettingFile(std::string& content) {
  std::size_t begin = 0;
  std::size_t end = content.size();
  if (content.starts_with("\xEF\xBB\xBF")) begin = 3;
  if (end > begin && content[end - 1] == '\n') {
    --end;
    if (end > begin && content[end - 1] == '\r') --end;
  }
  const std::size_t length = end - begin;
  std::memmove(content.data(), content.data() + begin, length);
  platform::SecureWipe(content.data() + length, content.size() - length);
  content.resize(length);
}

namespace {

// Why a setting file's content cannot be the value: the operator named the file, so
// it must hold one, in the UTF-8 that every other setting is in.
platform::Status CheckSettingFile(const std::string& content) {
  if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) {
    return platform::Error(
        "the file is UTF-16 (it begins with a byte-order mark): save it as UTF-8");
  }
  if (content.find('\0') != std::string::npos) return platform::Error("the file holds a NUL byte");
  return std::nullopt;
}

}  // namespace

platform::Result<std::optional<SettingText>> ReadSetting(const std::string& name,
                                                         const EnvLookup& lookup) {
  const std::string file_key = name + "_FILE";
  auto path = getEnv(file_key, "", lookup);
  if (!path.ok()) return path.error();
  auto direct = getEnv(name, "", lookup);
  if (!direct.ok()) return direct.error();
  if (path.value().empty()) {
    if (direct.value().empty()) return std::optional<SettingText>();
    return std::optional<SettingText>(SettingText{std::move(direct).value(), ""});
  }
  const bool both = !direct.value().empty();
  platform::SecureWipe(direct.value().data(), direct.value().size());
  if (both) {
    return platform::Error(name + " and " + file_key + " are both set: give only one of them");
  }
  const std::string named = file_key + " \"" + path.value() + "\": ";
  auto content = platform::ReadSecretFile(path.value(), kMaxSettingFileSize);
  if (!content.ok()) return platform::Error(named + content.error().message());
  std::string& text = content.value();
  auto unusable = CheckSettingFile(text);
  if (!unusable) {
    TrimSettingFile(text);
    if (text.empty()) unusable = platform::Error("the file is empty");
  }
  if (unusable) {
    platform::SecureWipe(text.data(), text.size());
    return platform::Error(named + unusable->message());
  }
  return std::optional<SettingText>(SettingText{std::move(text), std::move(path).value()});
}

platform::Result<std::string> GetSetting(const std::string& name, const std::string& default_value,
                                         const EnvLookup& lookup) {
  auto text = ReadSetting(name, lookup);
  if (!text.ok()) return text.error();
  if (!text.value()) return default_value;
  return std::move(text.value()->value);
}

}  // namespace database
