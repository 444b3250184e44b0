#pragma once

// Waiting in a test for something to happen rather than for time to pass: a machine
// five times slower only makes the wait longer.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// How long a test waits for an event before it gives up: far longer than any event
// takes on a slow, busy machine, so reached only when the event never comes.
inline constexpr std::chrono::milliseconds kEventLimit = std::chrono::minutes(5);

// Whether `happened` holds within `limit`, asked every 20 ms.
inline bool Eventually(const std::function<bool()>& happened,
                       std::chrono::milliseconds limit = kEventLimit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!happened()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace test_support
