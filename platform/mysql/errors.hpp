#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::mysql {

// What each failure of the MySQL layer reads and what a caller may conclude from it,
// decided here once for the sessions and the certificate check alike.

// "Error 1045 (28000): Access denied ..." for an error the server reported, or
// "Error 1040: Too many connections" when it sent no SQLSTATE.
std::string ServerErrorText(unsigned number, std::string_view sqlstate, std::string_view message);

// The error numbered `number` on a logged-in session: one the server reported, in its
// words, or one of the client library's own (a failed or out-of-step link), in the
// library's. Its kind says whether the link broke (the library's errors, and the
// server's connection exceptions, SQLSTATE class 08), the table is missing (1146), the
// server does not support the statement (1235, and 1305 for a missing function), a
// unique key refused the row (1062), a conflict rolled it back (1213, and a cluster's
// certification: 3101, 1180 with the engine's deadlock words), the server gave up a
// wait of its own (1205), the server is read-only (1290 for read-only, 1792, 1836) or
// a cluster node or member is not ready (1047 from WSREP, 1180 naming the Primary
// Component, offline mode, no majority, a new primary's backlog); the last three are
// said in words before the server's own.
Error SessionError(unsigned number, std::string_view sqlstate, std::string_view message);

// As SessionError, for a connection attempt that failed: of kind kUnavailable when a
// server that is still starting would give it (nothing listening, a name not yet in
// DNS, a link lost during the greeting or login, too many connections, shutting
// down). Access denied, an unknown database or a refused certificate are answers.
Error ConnectError(unsigned number, std::string_view sqlstate, std::string_view message);

// The client library's error numbers that ConnectError and SessionError know.
inline constexpr unsigned kCantConnect = 2002;  // CR_CONNECTION_ERROR
inline constexpr unsigned kUnknownHost = 2005;  // CR_UNKNOWN_HOST
inline constexpr unsigned kServerLost = 2013;   // CR_SERVER_LOST

// The client library's words for a connection to `host` that failed with the
// system's error `code`, and for a host name that did not resolve (`code` from the
// resolver).
std::string CantConnectText(std::string_view host, int code);
std::string UnknownHostText(std::string_view host, int code);

// A reply that cannot be what the server meant: the link is out of step.
Error MalformedReply();

// Where a connection attempt to `host`:`port` failed (`error`, from ConnectError): the
// error with words an operator can act on after the library's or the server's own: the
// cause and the address tried ("connection refused at 127.0.0.1:3307", "the name
// db.invalid does not resolve"), and a short hint where a common trap shows (a
// loopback address refused inside a container, a port written into the host, a
// server that demands TLS of a `plain` link). As it is where there is nothing to add.
Error WithConnectAdvice(const Error& error, unsigned number, std::string_view host, unsigned port,
                        bool plain);

}  // namespace platform::mysql
