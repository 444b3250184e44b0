#pragma once

#include <mysql.h>

#include <optional>

#include "platform/error.hpp"
#include "platform/mysql/client.hpp"

namespace platform::mysql {

// Prepares the handle for TLS as config.tls_mode asks (any mode but kDisabled), before
// it connects. Whatever the mode checks of the server's certificate is checked before
// any credential crosses the link, by the same rules whatever the client library's
// version: REQUIRED checks nothing but gets TLS or no connection, VERIFY_CA the chain
// and validity, VERIFY_IDENTITY also the host name, and PREFERRED takes TLS where the
// server offers it. PREFERRED looks at the server's greeting first and leaves the
// handle as DISABLED does where it offers none: the library must never take a plain
// link for a secure one. Fails where that cannot be assured.
//
// On Linux (tls_check_then_pin_openssl.cpp), every mode opens a connection of its own
// first, which carries no credential, checks the certificate there, and pins the
// session to it. On Windows (tls_library_callback_win32.cpp) the library checks during
// the login, through a callback that asks for the mode's checks.
Status PrepareTls(MYSQL* mysql, const ConnectionConfig& config, std::optional<Deadline> deadline);

}  // namespace platform::mysql
