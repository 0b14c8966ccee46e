/*
 * Sums up a bus frame by frame: Add updates the running totals and a ring of one-second windows
 * counted from the first frame. The rates and loads are worked out from the totals when asked for,
 * and History puts the ring's recent windows in order.
 */
#include "traffic/bus_statistics.h"

#include <algorithm>

#include "traffic/frame_bits.h"
#include "traffic/id_aggregator.h"

namespace tarv {

double BusTotals::DurationSeconds() const {
  return frames < 2 ? 0 : static_cast<double>(lastNs - firstNs) / kNsPerSecond;
}

double BusTotals::FramesPerSecond() const {
  const double seconds = DurationSeconds();
  return seconds > 0 ? static_cast<double>(frames) / seconds : 0;
}

double BusTotals::LoadPercent(std::uint32_t baud) const {
  const double seconds = DurationSeconds();
  // At 500000 baud, 250000 bits over 2 seconds are 100 * 250000 / 1000000 = 25 percent.
  return seconds > 0 && baud > 0 ? 100.0 * static_cast<double>(bits) / (baud * seconds) : 0;
}

double BusTotals::PeakLoadPercent(std::uint32_t baud) const {
  // The window lasts one second, so its bits compare with the baud rate directly.
  return baud > 0 ? 100.0 * static_cast<double>(peakWindowBits) / baud : 0;
}

void BusStatistics::Add(Direction direction, const CanFrame& frame, std::int64_t timeNs,
                        bool countBits) {
  BusTotals& t = totals_;
  if (t.frames == 0) t.firstNs = timeNs;
  // A clock that goes back must not shorten the duration.
  t.lastNs = std::max(t.lastNs, timeNs);
  ++t.frames;
  ++(direction == Direction::Receive ? t.received : t.sent);
  ++(frame.extended ? t.extended : t.standard);
  if (frame.remote) ++t.remote;
  const std::uint32_t bits = countBits ? FrameBits(frame) : 0;
  t.bits += bits;
  // The window is worked out anew only when the current one has ended; an earlier time counts in
  // the current window.
  if (t.frames == 1 || timeNs >= secondEndNs_) {
    // A time before the first frame's (a clock that went back) counts in the first window.
    const std::int64_t window = std::max<std::int64_t>(0, (timeNs - t.firstNs) / kNsPerSecond);
    second_ = static_cast<std::size_t>(window) % kHistorySeconds;
    // Window 600 falls on slot 0 again, so the counts of window 0 are cleared before it is used.
    if (history_[second_].window != window) history_[second_] = {window, 0, 0};
    secondEndNs_ = t.firstNs + (window + 1) * kNsPerSecond;
  }
  BusSecond& second = history_[second_];
  ++second.frames;
  second.bits += bits;
  t.peakWindowBits = std::max(t.peakWindowBits, second.bits);
  t.peakWindowFrames = std::max<std::uint64_t>(t.peakWindowFrames, second.frames);
}

std::vector<BusSecond> BusStatistics::History() const {
  std::vector<BusSecond> out;
  std::int64_t newest = -1;
  for (const BusSecond& s : history_) newest = std::max(newest, s.window);
  // Entries of the ring more than ten minutes older than the newest are stale.
  for (const BusSecond& s : history_) {
    // Slots passed over in a gap keep their old windows. With 700 the newest, windows 101 to 700
    // stay.
    if (s.window >= 0 && s.window > newest - static_cast<std::int64_t>(kHistorySeconds)) {
      out.push_back(s);
    }
  }
  // Slot order is not time order once the ring wraps: window 600 sits before window 1.
  std::sort(out.begin(), out.end(),
            [](const BusSecond& a, const BusSecond& b) { return a.window < b.window; });
  return out;
}

}  // namespace tarv
