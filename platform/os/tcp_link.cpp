/*
 * Moves whole buffers over a non-blocking socket and sees that one link at a time owns it. Read
 * and Write each hand MoveAll a step from tcp_socket; it repeats the step on what is left, and
 * goes through Wait to PollFor only where the step would block. MillisLeft turns a deadline into
 * the timeout for such polls.
 */
#include "platform/os/tcp_link.hpp"

#include <algorithm>
#include <utility>

#include "platform/os/tcp_socket.hpp"

namespace platform {
namespace {

using tcp_socket::Moved;

// Moves all of `bytes` with `step` (a receive or a send), waiting for the socket
// between steps until the deadline.
template <typename Span, typename Step>
Status MoveAll(Span bytes, Step step, TcpLink& link, bool read) {
  std::size_t done = 0;
  // An empty span succeeds without a step; a receive of zero bytes would give 0, which reads as a
  // closed link.
  while (done < bytes.size()) {
    const Moved moved = step(bytes.subspan(done));
    done += moved.bytes;
    switch (moved.stop) {
      case Moved::Stop::kNone:
      case Moved::Stop::kInterrupted:
        break;
      case Moved::Stop::kClosed:
        return Error("the server closed the link", ErrorKind::kUnavailable);
      case Moved::Stop::kFailed:
        return Error(moved.error, ErrorKind::kUnavailable);
      case Moved::Stop::kWouldBlock:
        if (!link.Wait(read)) return Error("timed out", ErrorKind::kUnavailable);
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

int tcp_socket::MillisLeft(const std::optional<Deadline>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  // At least 1, since poll takes a negative timeout as no limit: 0.3 ms left rounds up to 1, and a
  // deadline 250 ms past gives 1 too, not -250.
  return static_cast<int>(std::max<long long>(left.count(), 1));
}

TcpLink::TcpLink(TcpLink&& other) noexcept
    : socket_(std::exchange(other.socket_, tcp_socket::kNoSocket)), deadline_(other.deadline_) {}

TcpLink& TcpLink::operator=(TcpLink&& other) noexcept {
  if (this != &other) {
    if (socket_ != tcp_socket::kNoSocket) tcp_socket::Close(socket_);
    // The source keeps kNoSocket, so its destructor does not close the socket a second time.
    socket_ = std::exchange(other.socket_, tcp_socket::kNoSocket);
    deadline_ = other.deadline_;
  }
  return *this;
}

TcpLink::~TcpLink() {
  if (socket_ != tcp_socket::kNoSocket) tcp_socket::Close(socket_);
}

bool TcpLink::Wait(bool read) { return tcp_socket::PollFor(socket_, read, deadline_); }

Status TcpLink::Read(std::span<std::uint8_t> out) {
  return MoveAll(
      out, [this](std::span<std::uint8_t> rest) { return tcp_socket::Receive(socket_, rest); },
      *this, true);
}

Status TcpLink::Write(std::span<const std::uint8_t> bytes) {
  return MoveAll(
      bytes, [this](std::span<const std::uint8_t> rest) { return tcp_socket::Send(socket_, rest); },
      *this, false);
}

}  // namespace platform
