// The live traffic: frames by identifier and the bus statistics of the capture under way, fed
// by the recording threads and read by the views as snapshots. A snapshot is a copy taken under
// the lock, so the recording threads wait at most for that copy.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/recording.h"
#include "traffic/bus_statistics.h"
#include "traffic/id_aggregator.h"
#include "traffic/last_second.h"

namespace tarv {

struct TrafficSnapshot {
  std::vector<IdStats> ids;  // in no particular order
  // The frames of the second that ends at the bus's latest frame: ids[k]'s in lastSecond[k],
  // the bus's in framesLastSecond.
  std::vector<std::uint32_t> lastSecond;
  std::uint32_t framesLastSecond = 0;
  std::uint64_t framesNotKept = 0;  // frames of identifiers past IdAggregator::kMaxKeys
  std::uint64_t identifiers = 0;    // different identifiers, exactly, listed or not
  BusTotals totals;
  std::vector<BusSecond> history;
  std::uint64_t generation = 0;   // changes whenever the traffic is cleared
  bool fromFile = false;          // the rows of an opened file, at their own times
  std::int64_t receiveNowNs = 0;  // the receive clock when the snapshot was taken
  std::int64_t gatewayNowNs = 0;  // the newest gateway stamp

  std::uint32_t FramesLastSecond(std::size_t k) const {
    return k < lastSecond.size() ? lastSecond[k] : 0;
  }
  // A capture that ended carries nothing any more: its last second's counts read 0.
  void CaptureEnded() {
    lastSecond.assign(lastSecond.size(), 0);
    framesLastSecond = 0;
  }

  // "Now" on the key's clock: what its frames per second and its changes are measured from.
  std::int64_t NowFor(const IdStats& key) const {
    if (fromFile) return totals.lastNs;
    return key.gatewayTime ? gatewayNowNs : receiveNowNs;
  }
};

class Traffic {
 public:
  // A batch of frames as recording told it, each at its time on the receive clock. The
  // frames-by-ID times are the gateway's stamps when the frame carries one (the 32-bit
  // milliseconds unwrapped); the bus statistics always use the receive clock, so received and
  // sent frames share it.
  void Add(std::span<const FrameRecord> records);
  void Add(const FrameRecord& record) { Add({&record, 1}); }
  // A frame with its time on one clock for both (a capture file's rows).
  void Add(Direction direction, const CanFrame& frame, std::int64_t timeNs);
  // A file's frames, each at its time on the file's clock, under one hold of the lock.
  void AddFromFile(std::span<const FrameRecord> records);
  void Clear();
  TrafficSnapshot Snapshot() const;
  // The receive clock the records' times are on; by default the steady clock of ReceiveClockNs.
  void SetClock(Clock* clock) { clock_ = clock; }

 private:
  void AddLocked(std::span<const FrameRecord> records);

  mutable std::mutex mutex_;
  IdAggregator ids_;
  BusStatistics bus_;
  LastSecond lastSecond_;
  std::optional<std::uint32_t> lastStamp_;
  std::int64_t stampWraps_ = 0;
  std::int64_t gatewayNowNs_ = 0;
  std::uint64_t generation_ = 0;
  bool fromFile_ = false;
  Clock* clock_ = nullptr;
};

// The receive clock: a monotonic clock in nanoseconds.
std::int64_t ReceiveClockNs();

}  // namespace tarv
