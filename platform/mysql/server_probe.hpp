#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/mysql/greeting.hpp"
#include "platform/os/tcp_link.hpp"

namespace platform::mysql {

// A connection of the command's own to the server, which has read the server's
// greeting and sent nothing: no user name, no credential.
struct Probe {
  TcpLink link;
  Greeting greeting;
};

// Dials `host`:`port` and reads the server's greeting, giving up at `deadline` where
// one is given. Errors read as the client library's for the same failures (unknown
// host, cannot connect, an error packet in place of the greeting), of kind
// kUnavailable where a server that is still starting would give them.
Result<Probe> LookAtServer(const std::string& host, unsigned port,
                           std::optional<Deadline> deadline);

// Answers the greeting with the request to switch to TLS; the TLS handshake follows
// on probe.link.
Status AskForTls(Probe& probe);

}  // namespace platform::mysql
