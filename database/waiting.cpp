/*
 * Separates errors that may pass with time from lasting ones and paces the retries: PauseAfter is
 * called after each failed attempt, and the Waiter carries the next pause and the last log time
 * between calls.
 */
#include "database/waiting.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "platform/log/log.hpp"

namespace database {

bool NotAvailableYet(const platform::Error& error) {
  switch (error.kind()) {
    case platform::ErrorKind::kUnavailable:
    case platform::ErrorKind::kReadOnly:
    case platform::ErrorKind::kNodeNotReady:
    case platform::ErrorKind::kServerGaveUp:
      return true;
    default:
      return false;
  }
}

bool Waiter::PauseAfter(const platform::Error& error) {
  constexpr auto kLongestPause = std::chrono::seconds(5);
  constexpr auto kLineEvery = std::chrono::seconds(5);
  const auto now = Clock::now();
  if (!NotAvailableYet(error) || now >= deadline_) return false;
  const auto left = deadline_ - now;
  if (!last_line_ || now - *last_line_ >= kLineEvery) {
    last_line_ = now;
    platform::Log("Waiting for the database, " +
                  std::to_string(std::chrono::ceil<std::chrono::seconds>(left).count()) +
                  " s left: " + error.message());
  }
  // Cut to the time left, so a last attempt can still follow at about the deadline; if that fails,
  // the next call returns false.
  std::this_thread::sleep_for(std::min<Clock::duration>(pause_, left));
  // The pauses run 0.5, 1, 2, 4 and then 5 s, as doubling 4 gives 8, which is capped.
  pause_ = std::min<Clock::duration>(pause_ * 2, kLongestPause);
  return true;
}

}  // namespace database
