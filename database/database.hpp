#pragma once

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

// The connection settings from DB_HOST, DB_PORT, DB_USER, DB_PASSWORD and DB_NAME,
// read in that order, with their defaults for unset or empty variables.
platform::Result<platform::mysql::ConnectionConfig> SettingsFromEnv(const EnvLookup& lookup = {});

// Opens DB from the environment's settings, applies the pool limits, verifies it with
// a ping and logs the name of the database it reached. On failure DB keeps whatever
// opening produced, nothing is logged and the error names the failed step.
platform::Status InitDatabase();

// Closes DB and logs "Database connection closed"; does nothing when DB is empty.
void CloseDatabase();

}  // namespace database
