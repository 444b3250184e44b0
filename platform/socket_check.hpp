#pragma once

#include <cstdint>

namespace platform {

// True when the connected socket `socket` (a file descriptor, or a Windows SOCKET)
// has nothing to read and no error pending, as a socket between requests should.
// EOF, a reset, or data nobody asked for (a server's goodbye) all mean the peer has
// given up on the link; an invalid socket (-1) counts as closed. Never blocks and
// sends nothing.
bool SocketIdleAndOpen(std::uintptr_t socket) noexcept;

}  // namespace platform
