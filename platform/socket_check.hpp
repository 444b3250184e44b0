#pragma once

#include <cstdint>

namespace platform {

// True when the connected socket `socket` (a file descriptor, or a Windows SOCKET)
// has nothing to read and no error pending, as a socket between requests should.
// EOF, a reset, or data nobody asked for (a server's goodbye) all mean the peer has
// given up on the link; an invalid socket (-1) counts as closed. Never blocks and
// sends nothing.
bool SocketIdleAndOpen(std::uintptr_t socket) noexcept;

// Waits until `socket` can be read (`read`) or written, for at most `timeout_ms`
// (0 or less: no limit), the way the client library waits: 1 when ready, 0 after the
// time-out with errno ETIMEDOUT, -1 with errno set on failure. A socket whose
// connection attempt failed is a failure whose errno is the real cause, which the
// library's own wait leaves behind. nullptr where the library's own wait keeps the
// cause (Windows).
extern int (*const kSocketWait)(std::uintptr_t socket, bool read, int timeout_ms);

}  // namespace platform
