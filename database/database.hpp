#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/mysql/client.hpp"
#include "platform/mysql/pool.hpp"

namespace database {

// The process-wide pool of connections to the application's database. Empty until
// InitDatabase opens it; CloseDatabase closes it but leaves it in place.
extern std::unique_ptr<platform::mysql::Pool> DB;

// Reads an environment variable; nullopt when it is not set, an error when its value
// cannot be read faithfully.
using EnvLookup =
    std::function<platform::Result<std::optional<std::string>>(const std::string& key)>;

// The value of environment variable `key` when it is set and not empty, else
// `defaultValue`; an error when the value cannot be read faithfully (never a silent
// default). `lookup` is a seam for tests; it defaults to the process environment.
platform::Result<std::string> getEnv(const std::string& key, const std::string& defaultValue,
                                     const EnvLookup& lookup = {});

// The largest secret file read for a setting.
inline constexpr std::size_t kMaxSettingFileSize = 64 * 1024;

// The value of setting `key`: from the environment variable `key`, or else from the
// file that `key`_FILE names (as mounted secrets are given), its content without a
// leading UTF-8 byte-order mark and one trailing line end (LF or CRLF); `defaultValue`
// when neither gives a non-empty value. An error when both variables are set or the
// file cannot be read; it names the variables and the path, never the content.
platform::Result<std::string> getSetting(const std::string& key, const std::string& defaultValue,
                                         const EnvLookup& lookup = {});

// Removes a leading UTF-8 byte-order mark and one trailing LF or CRLF from a setting
// file's content, in place; the bytes freed are wiped.
void TrimSettingFile(std::string& content);

// The connection settings from DB_HOST, DB_PORT, DB_USER, DB_PASSWORD and DB_NAME (or
// their _FILE variants), read in that order, with their defaults for unset or empty
// variables.
platform::Result<platform::mysql::ConnectionConfig> SettingsFromEnv(const EnvLookup& lookup = {});

// TLS from DB_SSL_MODE (or DB_SSL_MODE_FILE; DISABLED, PREFERRED, REQUIRED, VERIFY_CA or
// VERIFY_IDENTITY in any case; unset: DISABLED) and DB_SSL_CA (a PEM file of trusted
// CAs, for the verifying modes only) into `config`.
platform::Status TlsFromEnv(platform::mysql::ConnectionConfig& config,
                            const EnvLookup& lookup = {});

// The longest DB_WAIT_SECONDS.
inline constexpr unsigned kMaxWaitSeconds = 3600;

// How long to wait for the server to take connections: DB_WAIT_SECONDS, a whole number
// of seconds from 0 to 3600; 0 (also unset or empty) is one attempt.
platform::Result<std::chrono::seconds> WaitFromEnv(const EnvLookup& lookup = {});

// Opens DB from the environment's settings, applies the pool limits, verifies it with
// a ping and logs the name of the database it reached. On failure DB keeps whatever
// opening produced, nothing is logged and the error names the failed step. With
// DB_WAIT_SECONDS set, a server that cannot be reached yet is pinged again, with
// pauses growing from half a second to five, until that long after the start; each
// connection attempt then ends by that time too.
platform::Status InitDatabase();

// Closes DB and logs "Database connection closed"; does nothing when DB is empty.
void CloseDatabase();

}  // namespace database
