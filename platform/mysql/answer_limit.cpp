/*
 * Cuts a thread's socket waits at a deadline. Constructing a limit arms it in a thread-local
 * pointer and remembers the outer one; destroying it puts that one back, so limits must end in
 * reverse order, on the thread that made them. Wait consults only the armed one.
 */
#include "platform/mysql/answer_limit.hpp"

#include <algorithm>

#include "platform/os/os.hpp"

namespace platform::mysql {
namespace {

thread_local AnswerLimit* armed = nullptr;

}  // namespace

AnswerLimit::AnswerLimit(std::optional<std::chrono::steady_clock::time_point> deadline,
                         std::optional<std::uintptr_t> socket)
    : deadline_(deadline), socket_(deadline ? socket : std::nullopt), outer_(armed) {
  armed = this;
  if (socket_) {
    using std::chrono::milliseconds;
    const auto left =
        std::chrono::ceil<milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    SetSocketTimeouts(*socket_,
                      static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 1000, 1 << 30)));
  }
}

AnswerLimit::~AnswerLimit() {
  if (socket_) SetSocketTimeouts(*socket_, 0);
  armed = outer_;
}

int AnswerLimit::Wait(int (*wait)(std::uintptr_t, bool, int), std::uintptr_t socket, bool read,
                      int timeout_ms) {
  AnswerLimit* limit = armed;
  if (limit == nullptr || !limit->deadline_) return wait(socket, read, timeout_ms);
  using std::chrono::milliseconds;
  // Rounds up so that the cut does not fall a fraction short of the deadline: 2.3 ms left gives 3.
  const auto left =
      std::chrono::ceil<milliseconds>(*limit->deadline_ - std::chrono::steady_clock::now());
  // At least a millisecond: zero would mean no limit at all.
  const int cut = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 1, 1 << 30));
  // A shorter timeout of the caller's own wins, and its expiry leaves reached_ alone: with 5000 ms
  // left, a 3000 ms wait passes unchanged.
  if (timeout_ms > 0 && timeout_ms <= cut) return wait(socket, read, timeout_ms);
  const int ready = wait(socket, read, cut);
  if (ready == 0) limit->reached_ = true;
  return ready;
}

}  // namespace platform::mysql
