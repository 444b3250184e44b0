#pragma once

#include <chrono>
#include <optional>

#include "platform/error.hpp"

namespace database {

using Clock = std::chrono::steady_clock;

// Whether `error` says the server may serve later: it cannot be reached or is still
// starting, it is read-only (a replica, or a primary during failover), it is a
// cluster node that is not ready, or it gave up a wait of its own (a lock, a Galera
// node's wait for the cluster).
bool NotAvailableYet(const platform::Error& error);

// Paces the attempts of a run that waits for the database (DB_WAIT_SECONDS): pauses
// growing from half a second to five, and a line at most every five seconds saying
// why and how long it goes on, until `deadline`.
class Waiter {
 public:
  explicit Waiter(Clock::time_point deadline) : deadline_(deadline) {}

  // After a failed attempt: pauses and returns true where another one is worth it;
  // false when `error` is not one a server outgrows, or the deadline has passed.
  bool PauseAfter(const platform::Error& error);

 private:
  Clock::time_point deadline_;
  Clock::duration pause_ = std::chrono::milliseconds(500);
  std::optional<Clock::time_point> last_line_;
};

}  // namespace database
