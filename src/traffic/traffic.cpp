#include "traffic/traffic.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace tarv {

std::int64_t ReceiveClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Traffic::Add(std::span<const FrameRecord> records) {
  std::lock_guard lock(mutex_);
  AddLocked(records);
}

void Traffic::AddLocked(std::span<const FrameRecord> records) {
  // A read's frames are known together, and with many identifiers taking turns a key's slot and
  // entry are rarely still in the cache: each frame's slot is asked of memory kSlotAhead frames
  // before it goes in, and its entry, found then, kEntryAhead frames before.
  constexpr std::size_t kSlotAhead = 8, kEntryAhead = 4;
  std::array<std::size_t, kEntryAhead> located{};
  const std::size_t n = records.size();
  for (std::size_t i = 0; i < std::min(kSlotAhead, n); ++i) {
    ids_.PrefetchSlot(records[i].direction, records[i].frame);
  }
  for (std::size_t i = 0; i < n + kEntryAhead; ++i) {
    if (i >= kEntryAhead) {
      const FrameRecord& recorded = records[i - kEntryAhead];
      std::int64_t idNs = recorded.timeNs;
      if (recorded.gatewayStampMs) {
        const std::uint32_t stamp = *recorded.gatewayStampMs;
        // The stamp counts milliseconds in 32 bits; a smaller stamp than the last one wrapped.
        if (lastStamp_ && stamp<*lastStamp_&& * lastStamp_ - stamp> 0x80000000u) ++stampWraps_;
        lastStamp_ = stamp;
        idNs = ((stampWraps_ << 32) + stamp) * kNsPerMs;
        gatewayNowNs_ = idNs;
      }
      const std::size_t index = ids_.AddAt(located[i % kEntryAhead], recorded.frame, idNs,
                                           recorded.gatewayStampMs.has_value());
      bus_.Add(recorded.direction, recorded.frame, recorded.timeNs);
      lastSecond_.Add(index == IdAggregator::kNotKept ? LastSecond::kNoKey : index,
                      recorded.timeNs);
    }
    if (i + kSlotAhead < n) {
      ids_.PrefetchSlot(records[i + kSlotAhead].direction, records[i + kSlotAhead].frame);
    }
    if (i < n) {
      const std::size_t index = ids_.Locate(records[i].direction, records[i].frame);
      ids_.PrefetchEntry(index);
      located[i % kEntryAhead] = index;
    }
  }
}

void Traffic::Add(Direction direction, const CanFrame& frame, std::int64_t timeNs) {
  std::lock_guard lock(mutex_);
  fromFile_ = true;
  const std::size_t index = ids_.Add(direction, frame, timeNs, false);
  bus_.Add(direction, frame, timeNs);
  lastSecond_.Add(index == IdAggregator::kNotKept ? LastSecond::kNoKey : index, timeNs);
}

void Traffic::AddFromFile(std::span<const FrameRecord> records) {
  std::lock_guard lock(mutex_);
  fromFile_ = true;
  AddLocked(records);  // a file's records carry no gateway stamps: its rows' times count
}

void Traffic::Clear() {
  std::lock_guard lock(mutex_);
  ids_.Clear();
  bus_.Clear();
  lastSecond_.Clear();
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
  s.lastSecond.resize(s.ids.size());
  for (std::size_t k = 0; k < s.ids.size(); ++k) s.lastSecond[k] = lastSecond_.FramesOf(k);
  s.framesLastSecond = lastSecond_.Frames();
  s.framesNotKept = ids_.FramesNotKept();
  s.identifiers = ids_.Distinct().Total();
  s.totals = bus_.Totals();
  s.history = bus_.History();
  s.generation = generation_;
  s.fromFile = fromFile_;
  s.receiveNowNs = clock_ != nullptr ? clock_->MonotonicNs() : ReceiveClockNs();
  s.gatewayNowNs = gatewayNowNs_;
  return s;
}

}  // namespace tarv
