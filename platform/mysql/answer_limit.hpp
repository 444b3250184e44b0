#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::mysql {

// Bounds the client library's waits for the server on this thread while it lives: a
// wait that would outlast `deadline` ends there as timed out, the way the library's
// own read timeout ends one, and Reached() tells that this limit, not the server,
// ended it. Where the library waits in a blocking receive instead (its TLS layer),
// `socket`'s own timeouts end that wait by then too (at least a second from now), and
// go back to none after. Without a deadline it bounds nothing. The innermost one on a
// thread holds.
class AnswerLimit {
 public:
  AnswerLimit(std::optional<std::chrono::steady_clock::time_point> deadline,
              std::optional<std::uintptr_t> socket = std::nullopt);
  ~AnswerLimit();
  AnswerLimit(const AnswerLimit&) = delete;
  AnswerLimit& operator=(const AnswerLimit&) = delete;

  bool Reached() const { return reached_; }

  // The library's wait for `socket` (`timeout_ms`, 0 or less: none) through `wait`, as
  // the limit of this thread cuts it.
  static int Wait(int (*wait)(std::uintptr_t socket, bool read, int timeout_ms),
                  std::uintptr_t socket, bool read, int timeout_ms);

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<std::uintptr_t> socket_;
  AnswerLimit* outer_;
  bool reached_ = false;
};

}  // namespace platform::mysql
