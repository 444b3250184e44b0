#include <poll.h>
#include <sys/socket.h>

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

namespace {

int WaitForSocket(std::uintptr_t socket, bool read, int timeout_ms) {
  const int fd = static_cast<int>(socket);
  pollfd entry{fd, static_cast<short>(read ? POLLIN : POLLOUT), 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, timeout_ms > 0 ? timeout_ms : -1);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return ready;
  // A connection attempt that failed: its cause is pending on the socket. Taken here,
  // it reaches the library's error text through errno; the library reads it too late.
  if (!read && (entry.revents & POLLERR) != 0) {
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
      errno = error;
      return -1;
    }
  }
  return ready;
}

}  // namespace

int (*const kSocketWait)(std::uintptr_t, bool, int) = &WaitForSocket;

}  // namespace platform
