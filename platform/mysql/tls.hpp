#pragma once

#include <mysql.h>

#include <optional>

#include "platform/error.hpp"
#include "platform/mysql/connection_config.hpp"

namespace platform::mysql {

// Prepares the handle for TLS as config.tls_mode asks (any mode but kDisabled), before
// it connects. Whatever the mode checks of the server's certificate is checked on the
// connection that logs in, after the TLS handshake and before any credential crosses,
// by the same rules whatever the client library's version: REQUIRED checks nothing,
// VERIFY_CA the chain and validity, VERIFY_IDENTITY also the host name. That TLS is
// there at all (or, with PREFERRED, that a plain link is dialled as DISABLED does) is
// the GreetingGate's part.
//
// Where the library calls back after the handshake (Connector/C 3.4, and the Windows
// program), the check is the command's own; with Connector/C 3.3 it is the library's,
// set up to check exactly what the mode asks.
Status PrepareTls(MYSQL* mysql, const ConnectionConfig& config);

// With REQUIRED, and PREFERRED over TLS, where the library can (Connector/C 3.4 on
// Linux): whether `mysql`'s login, prepared by PrepareTls, has the library check the
// server's certificate through the password once logged in (the greeting gate decides:
// MariaDB 11.4 and later, greeting with a method that proves it). A server that then
// proves nothing, or switches to a method that cannot, fails the login. Set before the
// TLS handshake.
void CheckThroughPassword(MYSQL* mysql, bool wanted);

// After `mysql` logged in: whether its server's certificate was checked through the
// password (and so held).
bool CheckedThroughPassword(MYSQL* mysql);

// Whether this client library can check a certificate through the password at all.
bool LibraryChecksThroughPassword();

// After `mysql`, prepared by PrepareTls on this thread, failed to connect: why the
// server's certificate was refused, in the operator's words, where that was the cause.
std::optional<Error> CertificateRefusal(MYSQL* mysql);

}  // namespace platform::mysql
