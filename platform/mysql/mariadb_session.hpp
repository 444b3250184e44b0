#pragma once

#include <memory>

#include "platform/error.hpp"
#include "platform/mysql/client.hpp"
#include "platform/mysql/session.hpp"

namespace platform::mysql {

// Dials and logs in one session through MariaDB Connector/C.
Result<std::unique_ptr<Session>> DialMariaDb(const ConnectionConfig& config, unsigned port);

}  // namespace platform::mysql
