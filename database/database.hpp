#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "database/settings.hpp"
#include "platform/error.hpp"
#include "platform/mysql/pool.hpp"

namespace database {

// The process-wide pool of connections to the application's database. Empty until
// InitDatabase opens it; CloseDatabase closes it but leaves it in place.
extern std::unique_ptr<platform::mysql::Pool> DB;

// Opens DB from the environment's settings (ReadSettings), applies the pool limits,
// verifies it with a ping and logs the name of the database it reached. On failure DB
// keeps whatever opening produced, nothing is logged and the error names the failed
// step. With DB_WAIT_SECONDS set, a server that is not available yet (cannot be
// reached, or a cluster node not ready) is tried again on a new session, with pauses
// growing from half a second to five, until that long after the start; each attempt
// until the first login then ends by that time too.
platform::Status InitDatabase();

// Until when the run waits for a server that is not available yet (DB_WAIT_SECONDS
// after the start); nullopt without the setting or before InitDatabase.
std::optional<std::chrono::steady_clock::time_point> WaitDeadline();

// Closes DB and logs "Database connection closed"; does nothing when DB is empty.
void CloseDatabase();

}  // namespace database
