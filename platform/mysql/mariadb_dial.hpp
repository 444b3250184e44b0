#pragma once

#include <memory>
#include <optional>

#include "platform/error.hpp"
#include "platform/mysql/connection_config.hpp"
#include "platform/mysql/session.hpp"

namespace platform::mysql {

// Whether the client library can do what `config` asks, before anything is sent: the
// reason when not.
Status CheckLibrarySupports(const ConnectionConfig& config);

// Dials and logs in one session through MariaDB Connector/C; connecting gives up at
// `deadline` (after a second where less is left), without one after a fixed limit.
Result<std::unique_ptr<Session>> DialMariaDb(const ConnectionConfig& config,
                                             std::optional<Deadline> deadline);

}  // namespace platform::mysql
