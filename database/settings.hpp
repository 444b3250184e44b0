#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/setting_source.hpp"
#include "platform/error.hpp"
#include "platform/mysql/client.hpp"

namespace database {

// Everything InitDatabase takes from the environment.
struct Settings {
  platform::mysql::ConnectionConfig connection;
  // How long to wait for a server that cannot be reached yet; zero: one attempt.
  std::chrono::seconds wait{0};
  // DB_SSL_MODE (or the URL's ssl-mode) was given: the log then says what the link is.
  bool tls_mode_given = false;
};

// The names of the settings ReadSettings reads, in the order it reads them.
std::vector<std::string_view> SettingNames();

// One setting as the reference gives it: its variable, its default ("" for none), and
// one line on what it does.
struct SettingUsage {
  std::string_view name;
  std::string_view default_value;
  std::string_view usage;
};

// Every setting the command reads, those ReadSettings reads and those read where they
// are used, in the order of the reference.
std::vector<SettingUsage> SettingReference();

// Reads every setting through ReadSetting, in the order of SettingNames: first
// DATABASE_URL, which stands for the connection settings it gives (then none of them
// may be set beside it), then each other one, unset ones with their defaults; and
// checks each value and how they combine (DB_SSL_CA is a readable PEM file of
// certificates, and only with a verifying DB_SSL_MODE; DB_SSL_CERT and DB_SSL_KEY a
// pair, only with REQUIRED or a verifying mode). An error names the setting; a value
// that came from a file or the URL is never shown, only the file's path.
platform::Result<Settings> ReadSettings(const EnvLookup& lookup = {});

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

// Reads ADMIN_PASSWORD_POLICY (initial or reconcile, any case),
// ADMIN_PASSWORD_MIN_LENGTH (a whole number from 1 to 72) and
// ADMIN_PASSWORD_GENERATE_FILE, and checks that a file to generate into comes neither
// with a given password (ADMIN_PASSWORD or its file, which are not read here) nor
// with reconcile. Errors name the settings and paths, never a value of a secret.
platform::Result<AdminPasswordSettings> ReadAdminPasswordSettings(const EnvLookup& lookup = {});

// Reads DRY_RUN: 1 for a run that checks everything up to its first write and writes
// nothing; 0, empty or unset for a real one.
platform::Result<bool> ReadDryRun(const EnvLookup& lookup = {});

}  // namespace database
