#include <poll.h>

#include <cerrno>

#include "platform/socket_check.hpp"

namespace platform {

bool SocketIdleAndOpen(std::uintptr_t socket) noexcept {
  // poll() skips a negative descriptor and would report it idle.
  const int fd = static_cast<int>(socket);
  if (fd < 0 || static_cast<std::uintptr_t>(fd) != socket) return false;
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // Readable, hung up or in error: whatever is there, the session is out of step.
  return ready == 0;
}

}  // namespace platform
