#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/os/tcp_link.hpp"

namespace platform {
namespace {

constexpr std::uintptr_t kNoSocket = static_cast<std::uintptr_t>(INVALID_SOCKET);

// Milliseconds left until the deadline for WSAPoll, -1 for no deadline.
int MillisLeft(const std::optional<Deadline>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 1));
}

bool PollFor(SOCKET socket, SHORT events, const std::optional<Deadline>& deadline) {
  WSAPOLLFD entry{};
  entry.fd = socket;
  entry.events = events;
  return WSAPoll(&entry, 1, MillisLeft(deadline)) == 1;
}

// The system's words for a Winsock error.
std::string SystemText(int code) {
  char text[256] = {};
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
      MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
  std::string message(text, length);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Winsock error " + std::to_string(code) : message;
}

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Waits for a non-blocking connect to end. select() rather than WSAPoll, which on
// Windows before 10 version 2004 never reports a refused connection.
bool Connected(SOCKET socket, const std::optional<Deadline>& deadline) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  const int millis = MillisLeft(deadline);
  timeval timeout{millis / 1000, (millis % 1000) * 1000};
  return select(0, nullptr, &writable, &failed, millis < 0 ? nullptr : &timeout) == 1;
}

struct AddrInfoFreer {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

std::variant<TcpLink, DialFailure> TcpLink::Dial(const std::string& host, unsigned port,
                                                 std::optional<Deadline> deadline) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
    return DialFailure{true, failed};
  }
  std::unique_ptr<addrinfo, AddrInfoFreer> addresses(found);
  int last_error = WSAECONNREFUSED;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const SOCKET socket = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol,
                                     nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
      last_error = WSAGetLastError();
      continue;
    }
    TcpLink attempt(static_cast<std::uintptr_t>(socket), deadline);
    u_long non_blocking = 1;
    ioctlsocket(socket, static_cast<long>(FIONBIO), &non_blocking);
    if (connect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        last_error = WSAGetLastError();
        continue;
      }
      if (!Connected(socket, deadline)) {
        last_error = WSAETIMEDOUT;
        continue;
      }
      int error = 0;
      int size = sizeof(error);
      getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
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
    if (socket_ != kNoSocket) closesocket(static_cast<SOCKET>(socket_));
    socket_ = std::exchange(other.socket_, kNoSocket);
    deadline_ = other.deadline_;
  }
  return *this;
}

TcpLink::~TcpLink() {
  if (socket_ != kNoSocket) closesocket(static_cast<SOCKET>(socket_));
}

bool TcpLink::Wait(bool read) {
  return PollFor(static_cast<SOCKET>(socket_), read ? POLLRDNORM : POLLWRNORM, deadline_);
}

Status TcpLink::Read(std::span<std::uint8_t> out) {
  const SOCKET socket = static_cast<SOCKET>(socket_);
  std::size_t done = 0;
  while (done < out.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, 1 << 20));
    const int got = recv(socket, reinterpret_cast<char*>(out.data() + done), chunk, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return Error("the server closed the link", ErrorKind::kUnavailable);
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return Error(SystemText(error), ErrorKind::kUnavailable);
    if (!Wait(true)) return Error("timed out", ErrorKind::kUnavailable);
  }
  return std::nullopt;
}

Status TcpLink::Write(std::span<const std::uint8_t> bytes) {
  const SOCKET socket = static_cast<SOCKET>(socket_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    const int sent = send(socket, reinterpret_cast<const char*>(bytes.data() + done), chunk, 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int error = WSAGetLastError();
    if (sent < 0 && error != WSAEWOULDBLOCK) {
      return Error(SystemText(error), ErrorKind::kUnavailable);
    }
    if (!Wait(false)) return Error("timed out", ErrorKind::kUnavailable);
  }
  return std::nullopt;
}

}  // namespace platform
