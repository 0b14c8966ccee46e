/*
 * Reads the system's clocks: the wall clock, broken down into local date and time, and the steady
 * clock, as a running count that setting the date does not disturb.
 */
#include "core/clock.h"

#include <chrono>
#include <ctime>

namespace tarv {

LocalDateTime SystemClock::LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // Seconds and milliseconds come from one reading, so they belong together: 1,234,567 ms gives
  // second 1,234 and 567 ms.
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(ms.count() % 1000)};
}

// Whole milliseconds, rounded down: 1,999,999 ns gives 1.
std::int64_t SystemClock::MonotonicMs() { return MonotonicNs() / 1'000'000; }

std::int64_t SystemClock::MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tarv
