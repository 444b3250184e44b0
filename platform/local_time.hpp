#pragma once

#include <chrono>

namespace platform {

// A moment as the wall clock of the process's local time zone shows it.
struct LocalDateTime {
  int year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;   // 0..23
  int minute;
  int second;
};

// Converts `when` to the local time zone: on POSIX systems the process's, following
// TZ; on Windows the system's, whatever TZ says.
LocalDateTime ToLocalTime(std::chrono::system_clock::time_point when);

}  // namespace platform
