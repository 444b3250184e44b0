#pragma once

#include <string_view>

#include "platform/error.hpp"

namespace platform::mysql {

// Whether the client library and the checks around it take `host` for exactly one
// host name or address. Refused, with the reason (never the host itself): an empty
// host; one with ';', '=', ',' or "://", which the library would read as options
// applied after the command's own, a host list or a connection plugin; "." (on
// Windows the local named pipe, which any local user can create first); "*" (to the
// resolver, this machine); white space; an IPv6 scope id ("fe80::1%eth0", an address to
// the resolver and a name to the certificate check); and an IPv4 address in any form
// but four decimal numbers (127.1, 0x7f.1, 127.0.0.010, or with a trailing dot), which
// the resolver reads as an address, or a name, that the certificate check would not
// see in it.
Status CheckHost(std::string_view host);

}  // namespace platform::mysql
