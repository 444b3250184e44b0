#include <windows.h>

#include "platform/local_time.hpp"

namespace platform {

LocalDateTime ToLocalTime(std::chrono::system_clock::time_point when) {
  // The system's time zone, as a Windows operator expects; TZ is not consulted (the C
  // runtime would read region names as UTC and apply US summer-time rules).
  constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;  // in 100 ns units
  const long long ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
          when.time_since_epoch())
          .count() +
      kUnixEpochAsFileTime;
  FILETIME utc_file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&utc_file, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    GetLocalTime(&local);
  }
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace platform
