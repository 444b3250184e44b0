#pragma once

#include <memory>
#include <optional>

#include "platform/error.hpp"
#include "platform/mysql/connection_config.hpp"
#include "platform/mysql/pool.hpp"

namespace platform::mysql {

// Opens a pool of sessions described by `config` without contacting the server.
// Every session logs in over TCP (also for "localhost"), with TLS as `tls_mode` says
// (the server's certificate checked as the mode asks on the connection that logs in,
// before any credential is sent; a client certificate is offered there), announcing
// utf8mb4_general_ci, with only the native password, caching SHA-2, SHA-256, ed25519
// and PARSEC methods allowed, autocommit on, no reconnect and no option files. DATE, DATETIME and
// TIMESTAMP values are read in the process's local time zone (Row::Time). Each
// connection attempt (TCP, the server's greeting, TLS, the login) gives up at
// `deadline` (after one second where less is left), and without one after a fixed
// limit of its own. Fails for a host that CheckHost refuses,
// and for what the client library cannot do as asked (a pinned server key with a
// library that would not use it).
Result<std::unique_ptr<Pool>> Open(ConnectionConfig config,
                                   std::optional<Deadline> deadline = std::nullopt);

}  // namespace platform::mysql
