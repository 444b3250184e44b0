#include "database/database.hpp"

#include <chrono>

#include "platform/environment.hpp"
#include "platform/log.hpp"

namespace database {

std::unique_ptr<platform::mysql::Pool> DB;

namespace {

constexpr int kMaxOpenConns = 25;
constexpr int kMaxIdleConns = 25;
constexpr std::chrono::minutes kConnMaxLifetime{5};

}  // namespace

platform::Result<std::string> getEnv(const std::string& key, const std::string& defaultValue,
                                     const EnvLookup& lookup) {
  auto value = lookup ? lookup(key) : platform::GetEnvironment(key);
  if (!value.ok()) return value.error();
  std::optional<std::string>& text = value.value();
  if (!text || text->empty()) return defaultValue;
  return std::move(*text);  // no stray copy of a secret left behind
}

platform::Result<platform::mysql::ConnectionConfig> SettingsFromEnv(const EnvLookup& lookup) {
  platform::mysql::ConnectionConfig config;
  struct Setting {
    const char* key;
    const char* defaultValue;
    std::string* field;
  };
  const Setting settings[] = {
      {"DB_HOST", "127.0.0.1", &config.host},    {"DB_PORT", "3306", &config.port},
      {"DB_USER", "root", &config.user},         {"DB_PASSWORD", "", &config.password},
      {"DB_NAME", "quorlane", &config.database},
  };
  for (const auto& setting : settings) {
    auto value = getEnv(setting.key, setting.defaultValue, lookup);
    if (!value.ok()) return value.error();
    *setting.field = std::move(value).value();
  }
  return config;
}

platform::Status InitDatabase() {
  auto settings = SettingsFromEnv();
  if (!settings.ok()) return platform::Error::Wrap("failed to open database: ", settings.error());
  auto opened = platform::mysql::Open(std::move(settings).value());
  if (!opened.ok()) {
    DB.reset();
    return platform::Error::Wrap("failed to open database: ", opened.error());
  }
  DB = std::move(opened).value();

  DB->SetMaxOpenConns(kMaxOpenConns);
  DB->SetMaxIdleConns(kMaxIdleConns);
  DB->SetConnMaxLifetime(kConnMaxLifetime);

  if (auto error = DB->Ping()) {
    return platform::Error::Wrap("failed to ping database: ", *error);
  }

  auto row = DB->QueryRow("SELECT DATABASE()");
  platform::Result<std::string> currentDbName =
      row.ok() ? row.value().Text(0) : platform::Result<std::string>(row.error());
  if (!currentDbName.ok()) {
    return platform::Error::Wrap("failed to get database name: ", currentDbName.error());
  }

  platform::Log("Successfully connected to MySQL database: " + currentDbName.value());
  return std::nullopt;
}

void CloseDatabase() {
  if (!DB) return;
  DB->Close();
  platform::Log("Database connection closed");
}

}  // namespace database
