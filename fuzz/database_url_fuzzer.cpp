// DATABASE_URL through the settings table, with a password planted in it: whatever the
// URL, no error may show the password, and a URL that is taken must hand the planted
// password on unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "database/database_url.hpp"
#include "database/settings.hpp"

namespace {

constexpr char kPlanted[] = "Pl4nted-Secret";

// The first byte picks where the password goes: after a user in the authority, or
// wherever the rest of the input writes "$P" (anywhere, parameters included).
std::string UrlFrom(const std::uint8_t* data, std::size_t size) {
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) return "mysql://app:" + std::string(kPlanted) + "@" + rest;
  std::string url = rest;
  for (std::size_t at = url.find("$P"); at != std::string::npos; at = url.find("$P", at)) {
    url.replace(at, 2, kPlanted);
    at += sizeof(kPlanted) - 1;
  }
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string url = UrlFrom(data, size);
  const auto parsed = database::ParseDatabaseUrl(url);
  if (!parsed.ok() && parsed.error().message().find(kPlanted) != std::string::npos) {
    __builtin_trap();
  }
  const database::EnvLookup lookup =
      [&url](const std::string& key) -> platform::Result<std::optional<std::string>> {
    if (key == "DATABASE_URL") return std::optional<std::string>(url);
    return std::optional<std::string>();
  };
  const auto settings = database::ReadSettings(database::SettingGroup::kConnection, lookup);
  if (!settings.ok()) {
    if (settings.error().message().find(kPlanted) != std::string::npos) __builtin_trap();
    return 0;
  }
  // Taken: the password is exactly what the URL gave for it.
  if (parsed.ok()) {
    const auto given = parsed.value().find("DB_PASSWORD");
    const std::string expected = given == parsed.value().end() ? "" : given->second;
    if (settings.value().connection.password != expected) __builtin_trap();
  }
  return 0;
}
