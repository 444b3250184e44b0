#include "database/database.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "platform/secret_file.hpp"
#include "platform/secure_memory.hpp"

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

platform::Result<std::string> getSetting(const std::string& key, const std::string& defaultValue,
                                         const EnvLookup& lookup) {
  const std::string fileKey = key + "_FILE";
  auto path = getEnv(fileKey, "", lookup);
  if (!path.ok()) return path.error();
  if (path.value().empty()) return getEnv(key, defaultValue, lookup);

  auto direct = getEnv(key, "", lookup);
  if (!direct.ok()) return direct.error();
  const bool both = !direct.value().empty();
  platform::SecureWipe(direct.value().data(), direct.value().size());
  if (both) {
    return platform::Error(key + " and " + fileKey + " are both set: give only one of them");
  }
  auto content = platform::ReadSecretFile(path.value(), kMaxSettingFileSize);
  if (!content.ok()) {
    return platform::Error(fileKey + " \"" + path.value() + "\": " + content.error().message());
  }
  TrimSettingFile(content.value());
  if (content.value().empty()) return defaultValue;
  return std::move(content).value();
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
    auto value = getSetting(setting.key, setting.defaultValue, lookup);
    if (!value.ok()) return value.error();
    *setting.field = std::move(value).value();
  }
  return config;
}

namespace {

// DB_SSL_MODE's values, in the MySQL client's words (any case).
platform::Result<platform::mysql::TlsMode> ParseTlsMode(const std::string& text) {
  using platform::mysql::TlsMode;
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "DISABLED") return TlsMode::kDisabled;
  if (upper == "PREFERRED") return TlsMode::kPreferred;
  if (upper == "REQUIRED") return TlsMode::kRequired;
  if (upper == "VERIFY_CA") return TlsMode::kVerifyCa;
  if (upper == "VERIFY_IDENTITY") return TlsMode::kVerifyIdentity;
  return platform::Error("invalid DB_SSL_MODE \"" + text +
                         "\": want DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY");
}

}  // namespace

platform::Status TlsFromEnv(platform::mysql::ConnectionConfig& config, const EnvLookup& lookup) {
  auto mode = getSetting("DB_SSL_MODE", "DISABLED", lookup);
  if (!mode.ok()) return mode.error();
  auto parsed = ParseTlsMode(mode.value());
  if (!parsed.ok()) return parsed.error();
  auto ca = getEnv("DB_SSL_CA", "", lookup);
  if (!ca.ok()) return ca.error();
  using platform::mysql::TlsMode;
  const bool verifies =
      parsed.value() == TlsMode::kVerifyCa || parsed.value() == TlsMode::kVerifyIdentity;
  if (!ca.value().empty() && !verifies) {
    // A CA file that would be ignored is a mistake worth hearing about.
    return platform::Error("DB_SSL_CA is set but DB_SSL_MODE is " + mode.value() +
                           ": a CA file is used only with VERIFY_CA or VERIFY_IDENTITY");
  }
  config.tls_mode = parsed.value();
  config.tls_ca = std::move(ca).value();
  return std::nullopt;
}

platform::Result<std::chrono::seconds> WaitFromEnv(const EnvLookup& lookup) {
  auto text = getEnv("DB_WAIT_SECONDS", "0", lookup);
  if (!text.ok()) return text.error();
  const std::string& digits = text.value();
  unsigned seconds = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (digits.find_first_not_of("0123456789") != std::string::npos || parsed.ec != std::errc() ||
      seconds > kMaxWaitSeconds) {
    return platform::Error("invalid DB_WAIT_SECONDS \"" + digits +
                           "\": want a whole number of seconds from 0 to 3600");
  }
  return std::chrono::seconds(seconds);
}

namespace {

using Clock = std::chrono::steady_clock;

// Pings until the server answers or `deadline` passes, while the failures are the
// kind a server that is still starting gives. One line per failed attempt, at most
// every few seconds, says why and how long it goes on.
platform::Status PingUntil(Clock::time_point deadline) {
  constexpr auto kFirstPause = std::chrono::milliseconds(500);
  constexpr auto kLongestPause = std::chrono::seconds(5);
  constexpr auto kLineEvery = std::chrono::seconds(5);
  auto pause = std::chrono::duration_cast<Clock::duration>(kFirstPause);
  std::optional<Clock::time_point> lastLine;
  while (true) {
    auto error = DB->Ping();
    if (!error) return std::nullopt;
    const auto now = Clock::now();
    if (error->kind() != platform::ErrorKind::kUnavailable || now >= deadline) return error;
    const auto left = deadline - now;
    if (!lastLine || now - *lastLine >= kLineEvery) {
      lastLine = now;
      platform::Log("Waiting for the database, " +
                    std::to_string(std::chrono::ceil<std::chrono::seconds>(left).count()) +
                    " s left: " + error->message());
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    pause = std::min<Clock::duration>(pause * 2, kLongestPause);
  }
}

}  // namespace

platform::Status InitDatabase() {
  const auto started = Clock::now();
  auto settings = SettingsFromEnv();
  if (!settings.ok()) return platform::Error::Wrap("failed to open database: ", settings.error());
  if (auto error = TlsFromEnv(settings.value())) {
    return platform::Error::Wrap("failed to open database: ", *error);
  }
  auto wait = WaitFromEnv();
  if (!wait.ok()) return platform::Error::Wrap("failed to open database: ", wait.error());
  std::optional<Clock::time_point> deadline;
  if (wait.value() > std::chrono::seconds::zero()) deadline = started + wait.value();
  settings.value().connect_deadline = deadline;
  auto opened = platform::mysql::Open(std::move(settings).value());
  if (!opened.ok()) {
    DB.reset();
    return platform::Error::Wrap("failed to open database: ", opened.error());
  }
  DB = std::move(opened).value();

  DB->SetMaxOpenConns(kMaxOpenConns);
  DB->SetMaxIdleConns(kMaxIdleConns);
  DB->SetConnMaxLifetime(kConnMaxLifetime);

  if (auto error = deadline ? PingUntil(*deadline) : DB->Ping()) {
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
