#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/os/tcp_link.hpp"

namespace platform {
namespace {

constexpr std::uintptr_t kNoSocket = static_cast<std::uintptr_t>(-1);

// Milliseconds left until the deadline for poll(), -1 for no deadline.
int MillisLeft(const std::optional<Deadline>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 1));
}

bool PollFor(int fd, short events, const std::optional<Deadline>& deadline) {
  pollfd entry{fd, events, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, MillisLeft(deadline));
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

struct AddrInfoFreer {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

std::variant<TcpLink, DialFailure> TcpLink::Dial(const std::string& host, unsigned port,
                                                 std::optional<Deadline> deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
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
    TcpLink attempt(static_cast<std::uintptr_t>(fd), deadline);
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last_error = errno;
        continue;
      }
      if (!PollFor(fd, POLLOUT, deadline)) {
        last_error = ETIMEDOUT;
        continue;
      }
      int error = 0;
      socklen_t size = sizeof(error);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        last_error = error;
        continue;
      }
    }
    return attempt;
  }
  return DialFailure{false, last_error};
}

TcpLink::TcpLink(TcpLink&& other) noexcept
    : socket_(std::exchange(other.socket_, kNoSocket)), deadline_(other.deadline_) {}

TcpLink& TcpLink::operator=(TcpLink&& other) noexcept {
  if (this != &other) {
    if (socket_ != kNoSocket) close(static_cast<int>(socket_));
    socket_ = std::exchange(other.socket_, kNoSocket);
    deadline_ = other.deadline_;
  }
  return *this;
}

TcpLink::~TcpLink() {
  if (socket_ != kNoSocket) close(static_cast<int>(socket_));
}

bool TcpLink::Wait(bool read) {
  return PollFor(static_cast<int>(socket_), static_cast<short>(read ? POLLIN : POLLOUT), deadline_);
}

Status TcpLink::Read(std::span<std::uint8_t> out) {
  const int fd = static_cast<int>(socket_);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = recv(fd, out.data() + done, out.size() - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return Error("the server closed the link", ErrorKind::kUnavailable);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error(std::strerror(errno), ErrorKind::kUnavailable);
    }
    if (!Wait(true)) return Error("timed out", ErrorKind::kUnavailable);
  }
  return std::nullopt;
}

Status TcpLink::Write(std::span<const std::uint8_t> bytes) {
  const int fd = static_cast<int>(socket_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error(std::strerror(errno), ErrorKind::kUnavailable);
    }
    if (!Wait(false)) return Error("timed out", ErrorKind::kUnavailable);
  }
  return std::nullopt;
}

}  // namespace platform
