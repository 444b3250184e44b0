#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/setting_source.hpp"
#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "platform/mysql/connection_config.hpp"

// Every setting the command reads is a row of one table (settings.cpp): its name, its
// default, one line on what it does, the group it is read with, whether DATABASE_URL
// stands for it, and its parser. A group is read when the run needs it, each setting
// through ReadSetting (from <NAME> or the file <NAME>_FILE names).
namespace database {

// The groups of settings, in the order a run reads them.
enum class SettingGroup {
  kLog,             // LOG_FORMAT, before anything is logged
  kRun,             // DRY_RUN
  kPasswordPolicy,  // what becomes of the administrator's password, before connecting
  kConnection,      // DATABASE_URL and the DB_ settings, by InitDatabase
  kAdminPassword,   // ADMIN_PASSWORD, only where the run creates or reconciles the account
};

// What becomes of the administrator's password: set once when the account is created
// (from ADMIN_PASSWORD, or generated into a new file), or kept equal to ADMIN_PASSWORD.
struct AdminPasswordSettings {
  bool reconcile = false;     // ADMIN_PASSWORD_POLICY=reconcile
  std::string generate_file;  // ADMIN_PASSWORD_GENERATE_FILE; empty for none
  // ADMIN_PASSWORD_MIN_LENGTH: the fewest characters a given password may have; 0 for
  // no floor.
  int min_length = 0;
};

// The longest floor ADMIN_PASSWORD_MIN_LENGTH may set: bcrypt's 72 bytes hold at least
// 72 characters only where each is one byte.
inline constexpr int kMaxAdminPasswordMinLength = 72;

// What the settings of the group read say; those of other groups keep their defaults.
struct Settings {
  platform::mysql::ConnectionConfig connection;
  // How long to wait for a server that cannot be reached yet; zero: one attempt.
  std::chrono::seconds wait{0};
  // DB_SSL_MODE (or the URL's ssl-mode) was given: the log then says what the link is.
  bool tls_mode_given = false;
  platform::LogFormat log_format = platform::LogFormat::kText;
  bool dry_run = false;
  AdminPasswordSettings passwords;
  // ADMIN_PASSWORD, and the file it came from; nullopt when it is not set.
  std::optional<SettingText> admin_password;
};

// The names of the settings of `group`, in the order ReadSettings reads them.
std::vector<std::string_view> SettingNames(SettingGroup group);

// One setting as the reference gives it: its variable, its default ("" for none), and
// one line on what it does.
struct SettingUsage {
  std::string_view name;
  std::string_view default_value;
  std::string_view usage;
};

// Every setting the command reads, in the order of the table.
std::vector<SettingUsage> SettingReference();

// Reads the settings of `group` in the table's order, unset ones with their defaults,
// and checks each value and how they combine. For kConnection: first DATABASE_URL,
// which stands for the settings it gives (then none of them may be set beside it);
// DB_SSL_CA is a readable PEM file of certificates, and only with a verifying
// DB_SSL_MODE; DB_SSL_CERT and DB_SSL_KEY a pair, only with REQUIRED or a verifying
// mode. For kPasswordPolicy: a file to generate into comes neither with a given
// password (ADMIN_PASSWORD or its file, which are not read) nor with reconcile. An
// error names the setting; a value that came from a file or the URL is never shown,
// only the file's path, and no error shows a secret's value.
platform::Result<Settings> ReadSettings(SettingGroup group, const EnvLookup& lookup = {});

}  // namespace database
