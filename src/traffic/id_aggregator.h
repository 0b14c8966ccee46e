// Frames by identifier: for each (direction, ID type, identifier), how many frames came, how
// often, what they carried last and which bytes changed.
//
// Times are nanoseconds on one clock per key: the gateway's stamps when the link carries them,
// else the receive clock, or the rows' times for a capture file. A period is the time between
// two frames of a key; a period below zero (a clock that went back) is left out.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/can_frame.h"
#include "core/row_sequence.h"

namespace tarv {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Three cache lines: the live path touches most of a key's entry per frame, and 2,048 keys'
// entries then stay within a core's cache beside the frames.
struct alignas(64) IdStats {
  Direction direction = Direction::Receive;
  bool extended = false;
  std::uint32_t id = 0;
  std::uint64_t count = 0, remoteCount = 0;
  std::uint8_t length = 0;             // the last frame's length field
  std::array<std::uint8_t, 8> data{};  // the last data frame's bytes
  std::uint8_t changed = 0;            // bit b: byte b changed at the last frame
  std::uint8_t everChanged = 0;        // bit b: byte b changed at some frame after the first
  // When each byte last changed: milliseconds after changeBaseNs, which moves up when a time
  // would not fit 32 bits (every 24 days of a key's frames).
  std::int64_t changeBaseNs = 0;
  std::array<std::uint32_t, 8> byteChangedMs{};
  std::int64_t firstNs = 0, lastNs = 0;
  std::int64_t periodLastNs = 0, periodMinNs = 0, periodMaxNs = 0;
  std::uint64_t periods = 0;
  // Sums of the periods less the first, which keeps the variance exact in doubles.
  double periodShiftNs = 0, periodSum = 0, periodSumSquares = 0;
  bool gatewayTime = false;  // the times are the gateway's stamps
  // Frames in the last second, in ten buckets of 100 ms: the last frame's bucket ends at
  // bucketEndNs and is buckets[bucketSlot]. A bucket stops counting at 65,535 frames, far above
  // what a bus carries in 100 ms.
  std::int64_t bucketEndNs = 0;
  std::uint8_t bucketSlot = 0;
  std::array<std::uint16_t, 10> buckets{};

  // When byte b last changed (the first frame's time when it never did).
  std::int64_t ByteChangedNs(std::size_t b) const;
  double PeriodMeanMs() const;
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

  IdAggregator();
  // The key's entry after the frame went in; nothing when the key is past kMaxKeys.
  const IdStats* Add(Direction direction, const CanFrame& frame, std::int64_t timeNs,
                     bool gatewayTime);
  void Clear();
  const std::vector<IdStats>& Entries() const { return entries_; }
  // Frames of keys past kMaxKeys, and how many such keys came first.
  std::uint64_t FramesNotKept() const { return framesNotKept_; }

 private:
  static std::uint64_t Key(Direction direction, bool extended, std::uint32_t id);
  IdStats* Find(Direction direction, const CanFrame& frame);
  // A key seen for the first time, at its empty slot.
  [[gnu::noinline]] IdStats* Insert(Direction direction, const CanFrame& frame, std::uint64_t key,
                                    std::size_t slot);
  void Grow();

  // A slot: the key in bits 0-33 and its entry's index + 1 in the bits above (0: empty), one
  // word so that the table stays small beside the entries.
  static constexpr int kIndexShift = 34;
  static constexpr std::uint64_t kKeyBits = (std::uint64_t{1} << kIndexShift) - 1;
  std::vector<IdStats> entries_;
  std::vector<std::uint64_t> slots_;
  int shift_ = 0;
  std::uint64_t framesNotKept_ = 0;
};

}  // namespace tarv
