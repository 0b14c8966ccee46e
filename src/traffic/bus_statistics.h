// The bus as a whole: how many frames of each kind, how fast, and how loaded.
//
// The load is the bits the frames took on the wire (FrameBits) over the baud rate and the time;
// error frames and bus errors do not reach Tarv through the gateway, so they are not in it. The
// peak load is that of the busiest one-second window, the windows back to back from the first
// frame. Not thread-safe: the live view guards it (Traffic), a file's statistics use it alone.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/can_frame.h"
#include "core/row_sequence.h"

namespace tarv {

struct BusTotals {
  std::uint64_t frames = 0, received = 0, sent = 0, standard = 0, extended = 0, remote = 0;
  std::uint64_t bits = 0;
  std::int64_t firstNs = 0, lastNs = 0;
  std::uint64_t peakWindowBits = 0;
  std::uint64_t peakWindowFrames = 0;

  double DurationSeconds() const;
  // Frames over the time from the first frame to the last; 0 before there are two.
  double FramesPerSecond() const;
  // Percent of the bus's capacity at `baud` bits a second, over the whole time and over the
  // busiest window.
  double LoadPercent(std::uint32_t baud) const;
  double PeakLoadPercent(std::uint32_t baud) const;
};

// The last ten minutes, one entry a second: frames and bits of each window.
inline constexpr std::size_t kHistorySeconds = 600;
struct BusSecond {
  std::int64_t window = -1;  // the window's number from the first frame; -1: none yet
  std::uint32_t frames = 0;
  std::uint64_t bits = 0;
};

class BusStatistics {
 public:
  // Without `countBits` the frame's bits on the wire are left out (and with them the load).
  void Add(Direction direction, const CanFrame& frame, std::int64_t timeNs, bool countBits = true);
  void Clear() { *this = BusStatistics(); }
  const BusTotals& Totals() const { return totals_; }
  // The windows of the last ten minutes, oldest first; windows without frames are left out.
  std::vector<BusSecond> History() const;

 private:
  BusTotals totals_;
  std::array<BusSecond, kHistorySeconds> history_{};
  std::size_t second_ = 0;  // the window of the last frame, which ends at secondEndNs_
  std::int64_t secondEndNs_ = 0;
};

}  // namespace tarv
