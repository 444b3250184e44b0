/*
 * Connects to a host and moves bytes with POSIX sockets that do not block by themselves. Dial
 * resolves the host and tries its addresses in turn, waiting in PollFd for a connect under way. On
 * a connected link, Receive and Send make one system call each, and Stopped turns a result that
 * moved nothing into the reason the caller's loop acts on. PollFor waits through the same PollFd.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/os/tcp_link.hpp"
#include "platform/os/tcp_socket.hpp"

namespace platform {
namespace {

bool PollFd(int fd, short events, const std::optional<Deadline>& deadline) {
  pollfd entry{fd, events, 0};
  int ready = 0;
  do {
    // The time left is worked out anew on each pass, so a signal does not start the full wait
    // over.
    ready = poll(&entry, 1, tcp_socket::MillisLeft(deadline));
  } while (ready < 0 && errno == EINTR);
  // An error or a hang-up counts as ready too: the receive, send or SO_ERROR query that follows
  // tells which it was.
  return ready == 1;
}

// What a receive or send that moved nothing (`result` 0 or less) means.
tcp_socket::Moved Stopped(ssize_t result) {
  using Stop = tcp_socket::Moved::Stop;
  if (result == 0) return {0, Stop::kClosed, {}};
  if (errno == EINTR) return {0, Stop::kInterrupted, {}};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, Stop::kWouldBlock, {}};
  return {0, Stop::kFailed, std::strerror(errno)};
}

struct AddrInfoFreer {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

namespace tcp_socket {

Moved Receive(std::uintptr_t socket, std::span<std::uint8_t> out) {
  const ssize_t got = recv(static_cast<int>(socket), out.data(), out.size(), 0);
  return got > 0 ? Moved::Bytes(static_cast<std::size_t>(got)) : Stopped(got);
}

Moved Send(std::uintptr_t socket, std::span<const std::uint8_t> bytes) {
  // Without MSG_NOSIGNAL, sending to a peer that is gone raises SIGPIPE, which by default ends the
  // process; with it the send fails with EPIPE and ends as kFailed.
  const ssize_t sent = send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent > 0) return Moved::Bytes(static_cast<std::size_t>(sent));
  // A send of some bytes that moved none has not been closed by the peer: wait.
  return sent == 0 ? Moved{0, Moved::Stop::kWouldBlock, {}} : Stopped(sent);
}

void Close(std::uintptr_t socket) { close(static_cast<int>(socket)); }

bool PollFor(std::uintptr_t socket, bool read, const std::optional<Deadline>& deadline) {
  return PollFd(static_cast<int>(socket), static_cast<short>(read ? POLLIN : POLLOUT), deadline);
}

}  // namespace tcp_socket

std::variant<TcpLink, DialFailure> TcpLink::Dial(const std::string& host, unsigned port,
                                                 std::optional<Deadline> deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With no socket type given, the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
    return DialFailure{true, failed};
  }
  std::unique_ptr<addrinfo, AddrInfoFreer> addresses(found);
  int last_error = ECONNREFUSED;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    // Owns fd from here on, so each `continue` below closes it before the next address is tried.
    TcpLink attempt(static_cast<std::uintptr_t>(fd), deadline);
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last_error = errno;
        continue;
      }
      if (!PollFd(fd, POLLOUT, deadline)) {
        last_error = ETIMEDOUT;
        continue;
      }
      int error = 0;
      socklen_t size = sizeof(error);
      // A failed connect makes the socket writable as well; SO_ERROR holds the outcome, 0 when
      // connected.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        last_error = error;
        continue;
      }
    }
    return attempt;
  }
  // The last address tried decides the code: one refused, then one timed out, gives ETIMEDOUT.
  return DialFailure{false, last_error};
}

}  // namespace platform
