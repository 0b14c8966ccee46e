// Frames by identifier: for each (direction, ID type, identifier), how many frames came, how
// often, what they carried last and which bytes changed.
//
// Times are nanoseconds on one clock per key: the gateway's stamps when the link carries them,
// else the receive clock, or the rows' times for a capture file. A period is the time between
// two frames of a key; a period below zero (a clock that went back) is left out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/can_frame.h"
#include "core/row_sequence.h"
#include "traffic/byte_changes.h"
#include "traffic/distinct_ids.h"

namespace tarv {

// Frames in the last second are counted in eight buckets of 125 ms.
inline constexpr std::int64_t kRateBucketNs = 125 * kNsPerMs;

// One key as a reader sees it.
struct IdStats {
  Direction direction = Direction::Receive;
  bool extended = false;
  std::uint32_t id = 0;
  std::uint64_t count = 0, remoteCount = 0;
  std::uint8_t length = 0;             // the last frame's length field
  std::array<std::uint8_t, 8> data{};  // the last data frame's bytes
  std::uint8_t changed = 0;            // bit b: byte b changed at the last frame
  std::uint8_t everChanged = 0;        // bit b: byte b changed at some frame after the first
  // When each byte last changed, to the millisecond; the first frame's when it never did. A byte
  // unchanged for more than 24 days reads as changed 24 days before some later frame.
  std::array<std::int64_t, 8> byteChangedNs{};
  std::int64_t firstNs = 0, lastNs = 0;
  std::int64_t periodLastNs = 0, periodMinNs = 0, periodMaxNs = 0;
  std::uint64_t periods = 0;
  double periodMeanNs = 0;
  double periodSquaresNs2 = 0;  // the sum of the squared differences from the mean
  bool gatewayTime = false;     // the times are the gateway's stamps
  // The latest frame's bucket (its time over kRateBucketNs) and the frames of the last eight,
  // buckets[bucket % 8] the latest. A bucket stops counting at 65,535 frames.
  std::int64_t bucket = 0;
  std::array<std::uint16_t, 8> buckets{};

  std::int64_t ByteChangedNs(std::size_t b) const { return byteChangedNs[b]; }
  double PeriodMeanMs() const { return periodMeanNs / kNsPerMs; }
  // The population standard deviation of the periods.
  double JitterMs() const;
  // The frames of the second before `nowNs`, to the bucket.
  std::uint32_t FramesInLastSecond(std::int64_t nowNs) const;
};

// The key's order in a list: Receive before Send, Standard before Extended, then identifier.
bool KeyOrder(const IdStats& a, const IdStats& b);

// Not thread-safe: the live view guards it (Traffic), a file's statistics use it alone.
class IdAggregator {
 public:
  // The keys kept: a bus of extended identifiers can name millions, and each key costs its
  // entry; frames of the keys past this many are counted, not itemised.
  static constexpr std::size_t kMaxKeys = 16384;
  static constexpr std::size_t kNotKept = SIZE_MAX;

  IdAggregator();
  // The index of the key's entry, kNotKept when the key is past kMaxKeys. A key keeps its index
  // until Clear.
  std::size_t Add(Direction direction, const CanFrame& frame, std::int64_t timeNs,
                  bool gatewayTime) {
    return AddAt(Locate(direction, frame), frame, timeNs, gatewayTime);
  }
  // Add in two steps, for a reader that fetches the entries of the frames ahead while it works
  // on the ones before: the key's index, found or made; then the frame for it.
  std::size_t Locate(Direction direction, const CanFrame& frame) { return Find(direction, frame); }
  std::size_t AddAt(std::size_t index, const CanFrame& frame, std::int64_t timeNs,
                    bool gatewayTime);
  // Asks the memory for the key's slot, and for an entry, ahead of Locate and AddAt.
  void PrefetchSlot(Direction direction, const CanFrame& frame) const {
    __builtin_prefetch(&slots_[SlotOf(KeyBits(direction, frame.extended, frame.id))]);
  }
  void PrefetchEntry(std::size_t index) const {
    if (index >= live_.size()) return;
    const auto* entry = reinterpret_cast<const char*>(&live_[index]);
    __builtin_prefetch(entry, 1);
    __builtin_prefetch(entry + 64, 1);
  }
  void Clear();
  std::size_t Size() const { return live_.size(); }
  IdStats Entry(std::size_t index) const;
  std::vector<IdStats> Entries() const;
  // Frames of keys past kMaxKeys.
  std::uint64_t FramesNotKept() const { return framesNotKept_; }
  // The different identifiers seen (either direction), exactly, kept or not.
  const DistinctIds& Distinct() const { return distinct_; }

 private:
  // What every frame of a key reads and writes, in two cache lines, so that the entries of
  // thousands of keys stay within a core's cache beside everything else a capture touches.
  struct alignas(64) Live {
    std::uint64_t count = 0;
    std::int64_t lastNs = 0;
    std::array<std::uint8_t, 8> data{};
    // Milliseconds on the key's clock, modulo 2^32; kept within 2^31 of the latest frame.
    std::array<std::uint32_t, 8> byteChangedMs{};
    std::uint8_t length = 0, changed = 0, everChanged = 0;
    bool gatewayTime = false;
    std::uint32_t periodsSkipped = 0;  // the first frame and the periods below zero
    std::int64_t periodLastNs = 0, periodMinNs = 0, periodMaxNs = 0;
    // Welford's running mean and sum of squared differences: the jitter stays exact over
    // billions of periods, where sums of squares in doubles lose it beside a long period.
    double periodMeanNs = 0, periodSquaresNs2 = 0;
    std::int64_t bucket = 0;
    std::array<std::uint16_t, 8> buckets{};
  };
  static_assert(sizeof(Live) == 128);
  // What only the first frame of a key, or a remote frame, writes.
  struct Key {
    Direction direction = Direction::Receive;
    bool extended = false;
    std::uint32_t id = 0;
    std::int64_t firstNs = 0;
    std::uint64_t remoteCount = 0;
    // The periods left out, summed (modulo 2^64): the mean is then exact, the time from the
    // first frame to the last less these over the periods.
    std::uint64_t periodsLeftOutNs = 0;
  };

  static std::uint64_t KeyBits(Direction direction, bool extended, std::uint32_t id) {
    return (std::uint64_t{direction == Direction::Send} << 33) | (std::uint64_t{extended} << 32) |
           id;
  }
  std::size_t SlotOf(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift_; }
  std::size_t Find(Direction direction, const CanFrame& frame);
  // A key seen for the first time, at its empty slot.
  [[gnu::noinline]] std::size_t Insert(Direction direction, const CanFrame& frame,
                                       std::uint64_t key, std::size_t slot);
  void Grow();
  // The first frame of the key at `index`.
  [[gnu::noinline]] void First(std::size_t index, const CanFrame& frame, std::int64_t timeNs);
  [[gnu::noinline]] static void NewBucket(Live& e, std::int64_t timeNs);
  [[gnu::noinline]] static void KeepByteTimesNear(Live& e, std::int64_t timeNs);

  // A slot: the key in bits 0-33 and its entry's index + 1 in the bits above (0: empty), one
  // word so that the table stays small beside the entries.
  static constexpr int kIndexShift = 34;
  static constexpr std::uint64_t kKeyBits = (std::uint64_t{1} << kIndexShift) - 1;
  std::vector<Live> live_;
  std::vector<Key> keys_;
  std::vector<std::uint64_t> slots_;
  int shift_ = 0;
  std::uint64_t framesNotKept_ = 0;
  DistinctIds distinct_;
};

// Every frame goes through these two: inline, so that a caller's loop keeps its registers.
inline std::size_t IdAggregator::Find(Direction direction, const CanFrame& frame) {
  const std::uint64_t key = KeyBits(direction, frame.extended, frame.id);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = SlotOf(key);
  for (std::uint64_t s; (s = slots_[slot]) != 0; slot = (slot + 1) & mask) {
    if ((s & kKeyBits) == key) return (s >> kIndexShift) - 1;
  }
  return Insert(direction, frame, key, slot);
}

inline std::size_t IdAggregator::AddAt(std::size_t index, const CanFrame& frame,
                                       std::int64_t timeNs, bool gatewayTime) {
  if (index == kNotKept) {
    ++framesNotKept_;
    return kNotKept;
  }
  Live& e = live_[index];
  e.gatewayTime = gatewayTime;
  e.length = frame.length;
  if (e.count == 0) [[unlikely]] {
    First(index, frame, timeNs);
  } else {
    const std::int64_t period = timeNs - e.lastNs;
    if (period >= 0) [[likely]] {
      // Welford's update; the first period finds a mean of 0 and becomes it.
      const double x = static_cast<double>(period);
      const double delta = x - e.periodMeanNs;
      e.periodMeanNs +=
          delta / static_cast<double>(static_cast<std::int64_t>(e.count + 1 - e.periodsSkipped));
      e.periodSquaresNs2 += delta * (x - e.periodMeanNs);
      e.periodMinNs = std::min(e.periodMinNs, period);
      e.periodMaxNs = std::max(e.periodMaxNs, period);
      e.periodLastNs = period;
      if (timeNs - e.bucket * kRateBucketNs >= kRateBucketNs) [[unlikely]]
        NewBucket(e, timeNs);
    } else {
      e.periodsSkipped += e.periodsSkipped != UINT32_MAX;
      keys_[index].periodsLeftOutNs += static_cast<std::uint64_t>(period);
      // A frame from before its bucket counts in the latest one.
      KeepByteTimesNear(e, timeNs);
    }
    e.lastNs = timeNs;
    if (frame.remote) {
      ++keys_[index].remoteCount;
      e.changed = 0;
    } else {
      e.changed = byte_changes::ChangeBytes(e.data, frame.data, frame.ShownBytes(), e.byteChangedMs,
                                            static_cast<std::uint32_t>(byte_changes::MsOf(timeNs)));
      e.everChanged |= e.changed;
      e.data = frame.data;
    }
  }
  ++e.count;
  std::uint16_t& frames = e.buckets[static_cast<std::size_t>(e.bucket & 7)];
  frames += frames != UINT16_MAX;
  return index;
}

}  // namespace tarv
