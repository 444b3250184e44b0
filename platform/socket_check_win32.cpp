#include <winsock2.h>

#include "platform/socket_check.hpp"

namespace platform {

bool SocketIdleAndOpen(std::uintptr_t socket) noexcept {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = POLLRDNORM;
  // Readable, hung up or in error: whatever is there, the session is out of step.
  return WSAPoll(&entry, 1, 0) == 0;
}

}  // namespace platform

namespace platform {

// The library's own wait on Windows (select) keeps a failed connection's cause.
int (*const kSocketWait)(std::uintptr_t, bool, int) = nullptr;

}  // namespace platform
