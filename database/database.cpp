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

std::string getEnv(const std::string& key, const std::string& defaultValue,
                   const EnvLookup& lookup) {
  std::optional<std::string> value = lookup ? lookup(key) : platform::GetEnvironment(key);
  if (!value || value->empty()) return defaultValue;
  return std::move(*value);  // no stray copy of a secret left behind
}

platform::mysql::ConnectionConfig SettingsFromEnv(const EnvLookup& lookup) {
  platform::mysql::ConnectionConfig config;
  config.host = getEnv("DB_HOST", "127.0.0.1", lookup);
  config.port = getEnv("DB_PORT", "3306", lookup);
  config.user = getEnv("DB_USER", "root", lookup);
  config.password = getEnv("DB_PASSWORD", "", lookup);
  config.database = getEnv("DB_NAME", "quorlane", lookup);
  return config;
}

platform::Status InitDatabase() {
  auto opened = platform::mysql::Open(SettingsFromEnv());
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
