// The live traffic: frames by identifier and the bus statistics of the capture under way, fed
// by the recording threads and read by the views as snapshots. A snapshot is a copy taken under
// the lock, so the recording threads wait at most for that copy.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/recording.h"
#include "traffic/bus_statistics.h"
#include "traffic/id_aggregator.h"

namespace tarv {

struct TrafficSnapshot {
  std::vector<IdStats> ids;  // in no particular order
  BusTotals totals;
  std::vector<BusSecond> history;
  std::uint64_t generation = 0;  // changes whenever the traffic is cleared
};

class Traffic {
 public:
  // A frame as recording told it, at `receiveNs` on the receive clock. The frames-by-ID times
  // are the gateway's stamps when the frame carries one (the 32-bit milliseconds unwrapped),
  // the bus statistics always use the receive clock, so received and sent frames share it.
  void Add(const RecordedFrame& frame, std::int64_t receiveNs);
  // A frame with its time on one clock for both (a capture file's rows).
  void Add(Direction direction, const CanFrame& frame, std::int64_t timeNs);
  void Clear();
  TrafficSnapshot Snapshot() const;

 private:
  mutable std::mutex mutex_;
  IdAggregator ids_;
  BusStatistics bus_;
  std::optional<std::uint32_t> lastStamp_;
  std::int64_t stampWraps_ = 0;
  std::uint64_t generation_ = 0;
};

// The receive clock: a monotonic clock in nanoseconds.
std::int64_t ReceiveClockNs();

}  // namespace tarv
