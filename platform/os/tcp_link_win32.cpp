/*
 * Connects to a host and moves bytes with Winsock. Dial starts Winsock, resolves the host and
 * tries its addresses in turn, with Connected waiting for a connect under way. On a connected
 * link, Receive and Send make one call each of a bounded size, and Stopped turns a result that
 * moved nothing into a reason, with SystemText giving the words for a failure. MillisLeft supplies
 * the timeout both to select here and to WSAPoll in PollFor.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/os/tcp_link.hpp"
#include "platform/os/tcp_socket.hpp"

namespace platform {
namespace {

using tcp_socket::MillisLeft;

// The system's words for a Winsock error.
std::string SystemText(int code) {
  char text[256] = {};
  // IGNORE_INSERTS because no arguments are passed for placeholders such as %1 in the system's
  // text.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
      MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
  std::string message(text, length);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  // Also reached when FormatMessageA knows no text and returns 0: code 10061 would then read
  // "Winsock error 10061".
  return message.empty() ? "Winsock error " + std::to_string(code) : message;
}

void StartWinsock() {
  static std::once_flag once;
  // Safe to call on every dial: call_once runs the startup a single time, and dials on other
  // threads wait until it is done.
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
  // Windows reports a failed connect in the except set, not the writable one; without this a
  // refusal would look like a timeout.
  FD_SET(socket, &failed);
  const int millis = MillisLeft(deadline);
  // 2500 ms becomes 2 s and 500000 µs. With no deadline millis is -1, and the null pointer below
  // waits without limit instead of using this value.
  timeval timeout{millis / 1000, (millis % 1000) * 1000};
  // True means only that the connect ended, well or badly; Dial asks SO_ERROR which. Windows
  // ignores the first argument.
  return select(0, nullptr, &writable, &failed, millis < 0 ? nullptr : &timeout) == 1;
}

// What a receive or send that moved nothing (`result` 0 or less) means.
tcp_socket::Moved Stopped(int result) {
  using Stop = tcp_socket::Moved::Stop;
  if (result == 0) return {0, Stop::kClosed, {}};
  // Read before anything else, as another Winsock call could replace the thread's last error.
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return {0, Stop::kWouldBlock, {}};
  return {0, Stop::kFailed, SystemText(error)};
}

// Winsock moves at most an int's worth at a time.
int Chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 20)); }

struct AddrInfoFreer {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

namespace tcp_socket {

Moved Receive(std::uintptr_t socket, std::span<std::uint8_t> out) {
  // May ask for less than `out` holds: 3 MiB takes at least three calls, and MoveAll comes back
  // for the rest.
  const int got =
      recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(out.data()), Chunk(out.size()), 0);
  return got > 0 ? Moved::Bytes(static_cast<std::size_t>(got)) : Stopped(got);
}

Moved Send(std::uintptr_t socket, std::span<const std::uint8_t> bytes) {
  const int sent = send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(bytes.data()),
                        Chunk(bytes.size()), 0);
  if (sent > 0) return Moved::Bytes(static_cast<std::size_t>(sent));
  // A send of some bytes that moved none has not been closed by the peer: wait.
  return sent == 0 ? Moved{0, Moved::Stop::kWouldBlock, {}} : Stopped(sent);
}

void Close(std::uintptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

bool PollFor(std::uintptr_t socket, bool read, const std::optional<Deadline>& deadline) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = read ? POLLRDNORM : POLLWRNORM;
  // A hang-up or an error counts as ready too, and the next receive or send reports it.
  return WSAPoll(&entry, 1, MillisLeft(deadline)) == 1;
}

}  // namespace tcp_socket

std::variant<TcpLink, DialFailure> TcpLink::Dial(const std::string& host, unsigned port,
                                                 std::optional<Deadline> deadline) {
  // Must come before getaddrinfo, which fails until Winsock has been started.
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
    // The no-inherit flag applies from creation, so a child process started meanwhile on another
    // thread cannot inherit the socket.
    const SOCKET socket = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol,
                                     nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
      last_error = WSAGetLastError();
      continue;
    }
    // Owns the socket from here on, so each `continue` below closes it.
    TcpLink attempt(static_cast<std::uintptr_t>(socket), deadline);
    u_long non_blocking = 1;
    // Set before connect, which would otherwise block for as long as the system likes, whatever
    // the deadline.
    ioctlsocket(socket, static_cast<long>(FIONBIO), &non_blocking);
    if (connect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
      // WSAEWOULDBLOCK means the connect is under way; other errors end this address.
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
      // SO_ERROR gives the connect's own error, such as a refusal, or 0 when it succeeded.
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

}  // namespace platform
