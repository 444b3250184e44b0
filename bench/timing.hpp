/*
 * Helpers for benchmarks that time one call and reduce the collected samples to a median, which a
 * single slow round barely shifts.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Needs at least one value. Sorted 1, 2, 4, 9 has mid 2 and gives (2 + 4) / 2 = 3.
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Wall-clock milliseconds that `run` takes.
template <typename F>
double TimeMs(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace bench
