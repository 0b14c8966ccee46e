#include "traffic/traffic.h"

#include <algorithm>
#include <chrono>

namespace tarv {

std::int64_t ReceiveClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Traffic::Add(std::span<const FrameRecord> records) {
  std::lock_guard lock(mutex_);
  // A read's frames are known together: each one's slot is asked of memory a few frames before
  // it goes in, as with many identifiers taking turns it is rarely still in the cache.
  constexpr std::size_t kAhead = 4;
  for (std::size_t i = 0; i < std::min(kAhead, records.size()); ++i) {
    ids_.PrefetchSlot(records[i].direction, records[i].frame);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i + kAhead < records.size()) {
      ids_.PrefetchSlot(records[i + kAhead].direction, records[i + kAhead].frame);
    }
    const FrameRecord& recorded = records[i];
    std::int64_t idNs = recorded.timeNs;
    if (recorded.gatewayStampMs) {
      const std::uint32_t stamp = *recorded.gatewayStampMs;
      // The stamp counts milliseconds in 32 bits; a smaller stamp than the last one wrapped.
      if (lastStamp_ && stamp<*lastStamp_&& * lastStamp_ - stamp> 0x80000000u) ++stampWraps_;
      lastStamp_ = stamp;
      idNs = ((stampWraps_ << 32) + stamp) * kNsPerMs;
      gatewayNowNs_ = idNs;
    }
    ids_.Add(recorded.direction, recorded.frame, idNs, recorded.gatewayStampMs.has_value());
    bus_.Add(recorded.direction, recorded.frame, recorded.timeNs);
  }
}

void Traffic::Add(Direction direction, const CanFrame& frame, std::int64_t timeNs) {
  std::lock_guard lock(mutex_);
  fromFile_ = true;
  ids_.Add(direction, frame, timeNs, false);
  bus_.Add(direction, frame, timeNs);
}

void Traffic::AddFromFile(std::span<const FrameRecord> records) {
  std::lock_guard lock(mutex_);
  fromFile_ = true;
  for (const FrameRecord& r : records) {
    ids_.Add(r.direction, r.frame, r.timeNs, false);
    bus_.Add(r.direction, r.frame, r.timeNs);
  }
}

void Traffic::Clear() {
  std::lock_guard lock(mutex_);
  ids_.Clear();
  bus_.Clear();
  lastStamp_.reset();
  stampWraps_ = 0;
  gatewayNowNs_ = 0;
  fromFile_ = false;
  ++generation_;
}

TrafficSnapshot Traffic::Snapshot() const {
  std::lock_guard lock(mutex_);
  TrafficSnapshot s;
  s.ids = ids_.Entries();
  s.framesNotKept = ids_.FramesNotKept();
  s.totals = bus_.Totals();
  s.history = bus_.History();
  s.generation = generation_;
  s.fromFile = fromFile_;
  s.receiveNowNs = clock_ != nullptr ? clock_->MonotonicNs() : ReceiveClockNs();
  s.gatewayNowNs = gatewayNowNs_;
  return s;
}

}  // namespace tarv
