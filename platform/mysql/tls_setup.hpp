#pragma once

#include <mysql.h>

#include "platform/error.hpp"
#include "platform/mysql/client.hpp"

namespace platform::mysql {

// Prepares the handle for TLS as config.tls_mode asks (any mode but kDisabled), before
// it connects to `port`. Whatever the mode checks of the server's certificate is
// checked before any credential crosses the link, by the same rules whatever the
// client library's version: REQUIRED checks nothing but gets TLS or no connection,
// VERIFY_CA the chain and validity, VERIFY_IDENTITY also the host name, and PREFERRED
// takes TLS where the server offers it. Fails where that cannot be assured.
Status PrepareTls(MYSQL* mysql, const ConnectionConfig& config, unsigned port);

}  // namespace platform::mysql
