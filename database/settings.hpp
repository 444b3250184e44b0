#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/mysql/client.hpp"

namespace database {

// Reads an environment variable; nullopt when it is not set, an error when its value
// cannot be read faithfully.
using EnvLookup =
    std::function<platform::Result<std::optional<std::string>>(const std::string& key)>;

// The value of environment variable `key` when it is set and not empty, else
// `default_value`; an error when the value cannot be read faithfully (never a silent
// default). `lookup` is a seam for tests; it defaults to the process environment.
platform::Result<std::string> getEnv(const std::string& key, const std::string& default_value,
                                     const EnvLookup& lookup = {});

// The largest file read for a setting.
inline constexpr std::size_t kMaxSettingFileSize = 64 * 1024;

// A setting's text and where it came from.
struct SettingText {
  std::string value;
  std::string path;  // the file that <NAME>_FILE named; empty when <NAME> itself gave it
};

// The text of setting `name`: the environment variable `name`, or else the content of
// the file that `name`_FILE names (as mounted secrets are given), without a leading
// UTF-8 byte-order mark and one trailing line end (LF or CRLF); nullopt when neither
// is set or not empty. An error when both are set, or when the file cannot be read, is
// empty, holds a NUL byte or is UTF-16: it names the variables and the path, never
// the content.
platform::Result<std::optional<SettingText>> ReadSetting(const std::string& name,
                                                         const EnvLookup& lookup = {});

// ReadSetting's value, or `default_value` when the setting is unset.
platform::Result<std::string> GetSetting(const std::string& name, const std::string& default_value,
                                         const EnvLookup& lookup = {});

// Removes a leading UTF-8 byte-order mark and one trailing LF or CRLF from a setting
// file's content, in place; the bytes freed are wiped.
void TrimSettingFile(std::string& content);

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

// Reads every setting through ReadSetting, in the order of SettingNames: first
// DATABASE_URL, which stands for the connection settings it gives (then none of them
// may be set beside it), then each other one, unset ones with their defaults; and
// checks each value and how they combine (DB_SSL_CA is a readable PEM file of
// certificates, and only with a verifying DB_SSL_MODE; DB_SSL_CERT and DB_SSL_KEY a
// pair, only with REQUIRED or a verifying mode). An error names the setting; a value
// that came from a file or the URL is never shown, only the file's path.
platform::Result<Settings> ReadSettings(const EnvLookup& lookup = {});

}  // namespace database
