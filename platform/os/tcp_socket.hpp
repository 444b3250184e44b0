#pragma once

// What each system supplies to TcpLink (tcp_link_posix.cpp, tcp_link_win32.cpp): the
// socket calls whose names, types and error codes differ. TcpLink's own logic, the
// same everywhere, is in tcp_link.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/os/tcp_link.hpp"

namespace platform::tcp_socket {

// No socket: -1 as a file descriptor, INVALID_SOCKET on Windows (the same bits).
inline constexpr std::uintptr_t kNoSocket = static_cast<std::uintptr_t>(-1);

// What one receive or send did: moved `bytes` (more than none), or stopped.
struct Moved {
  enum class Stop { kNone, kClosed, kInterrupted, kWouldBlock, kFailed };
  std::size_t bytes = 0;
  Stop stop = Stop::kNone;
  std::string error;  // the system's words, for kFailed

  static Moved Bytes(std::size_t count) { return {count, Stop::kNone, {}}; }
};

Moved Receive(std::uintptr_t socket, std::span<std::uint8_t> out);
Moved Send(std::uintptr_t socket, std::span<const std::uint8_t> bytes);
void Close(std::uintptr_t socket);

// Waits until `socket` can be read (`read`) or written; false after the deadline.
bool PollFor(std::uintptr_t socket, bool read, const std::optional<Deadline>& deadline);

// Milliseconds left until the deadline for a wait, at least 1; -1 for no deadline.
int MillisLeft(const std::optional<Deadline>& deadline);

}  // namespace platform::tcp_socket
