#include "traffic/traffic.h"

#include <chrono>

namespace tarv {

std::int64_t ReceiveClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Traffic::Add(const RecordedFrame& recorded, std::int64_t receiveNs) {
  std::lock_guard lock(mutex_);
  std::int64_t idNs = receiveNs;
  if (recorded.gatewayStampMs) {
    const std::uint32_t stamp = *recorded.gatewayStampMs;
    // The stamp counts milliseconds in 32 bits; a smaller stamp than the last one wrapped.
    if (lastStamp_ && stamp<*lastStamp_&& * lastStamp_ - stamp> 0x80000000u) ++stampWraps_;
    lastStamp_ = stamp;
    idNs = ((stampWraps_ << 32) + stamp) * kNsPerMs;
  }
  ids_.Add(recorded.direction, recorded.frame, idNs, recorded.gatewayStampMs.has_value());
  bus_.Add(recorded.direction, recorded.frame, receiveNs);
}

void Traffic::Add(Direction direction, const CanFrame& frame, std::int64_t timeNs) {
  std::lock_guard lock(mutex_);
  ids_.Add(direction, frame, timeNs, false);
  bus_.Add(direction, frame, timeNs);
}

void Traffic::Clear() {
  std::lock_guard lock(mutex_);
  ids_.Clear();
  bus_.Clear();
  lastStamp_.reset();
  stampWraps_ = 0;
  ++generation_;
}

TrafficSnapshot Traffic::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {ids_.Entries(), bus_.Totals(), bus_.History(), generation_};
}

}  // namespace tarv
