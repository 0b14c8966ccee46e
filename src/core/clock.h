// Time sources for recording, injectable so tests control time.
#pragma once

#include <cstdint>

#include "core/frame_row.h"

namespace tarv {

class Clock {
 public:
  virtual ~Clock() = default;
  // The computer's local date and time, to the millisecond (detailed time stamps).
  virtual LocalDateTime LocalNow() = 0;
  // Milliseconds on a clock that never jumps (interval time stamps).
  virtual std::int64_t MonotonicMs() = 0;
  // The same clock in nanoseconds: the times of a capture's frame records.
  virtual std::int64_t MonotonicNs() { return MonotonicMs() * 1'000'000; }
};

class SystemClock final : public Clock {
 public:
  LocalDateTime LocalNow() override;
  std::int64_t MonotonicMs() override;
  std::int64_t MonotonicNs() override;
};

}  // namespace tarv
