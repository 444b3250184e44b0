#pragma once

// A TCP connection of the command's own, beside the client library's sessions: for
// looking at a server's greeting before any session dials it. One file per system
// (tcp_link_posix.cpp, tcp_link_win32.cpp, through tcp_socket.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/error.hpp"

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// Why a dial failed: the host did not resolve (`code` from the resolver), or no
// address of it took the connection (`code` the system's error: errno, or a Winsock
// error on Windows).
struct DialFailure {
  bool unresolved = false;
  int code = 0;
};

// One connected, non-blocking socket, closed when the link goes.
class TcpLink {
 public:
  // Connects to the first address of `host` that takes the connection, giving up at
  // `deadline` where one is given.
  static std::variant<TcpLink, DialFailure> Dial(const std::string& host, unsigned port,
                                                 std::optional<Deadline> deadline);

  TcpLink(TcpLink&& other) noexcept;
  TcpLink& operator=(TcpLink&& other) noexcept;
  ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Reads exactly `out.size()` bytes, or sends all of `bytes`, by the deadline. Errors
  // are of kind kUnavailable and say why in a few words: "the server closed the
  // link", "timed out", or the system's text.
  Status Read(std::span<std::uint8_t> out);
  Status Write(std::span<const std::uint8_t> bytes);

  // Waits until the socket can be read (`read`) or written; false after the deadline.
  bool Wait(bool read);

  // The socket (a file descriptor, or a Windows SOCKET), for a TLS library to run on.
  std::uintptr_t native() const { return socket_; }

 private:
  TcpLink(std::uintptr_t socket, std::optional<Deadline> deadline)
      : socket_(socket), deadline_(deadline) {}

  std::uintptr_t socket_;
  std::optional<Deadline> deadline_;
};

}  // namespace platform
