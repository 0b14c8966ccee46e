// The frames of the bus's last second: a window of one second that ends at the bus's latest
// frame, counted in all and per key. Steady traffic reads its rate exactly (50 for 50 frames a
// second), and the per-key counts add up to the bus's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tarv {

class LastSecond {
 public:
  static constexpr std::size_t kNoKey = SIZE_MAX;
  // A frame at `timeNs` of the key at `key` (an index, kNoKey for a frame not itemised).
  void Add(std::size_t key, std::int64_t timeNs);
  std::uint32_t Frames() const { return static_cast<std::uint32_t>(window_.size()); }
  std::uint32_t FramesOf(std::size_t key) const { return key < perKey_.size() ? perKey_[key] : 0; }
  void Clear();

 private:
  // More than any bus carries in a second (a classic CAN bus at 1 Mbit/s, about 17,000): a file
  // whose times crowd more into one second counts only its last ones, in bounded memory.
  static constexpr std::size_t kMaxFrames = 1 << 21;
  struct Entry {
    std::int64_t timeNs;
    std::size_t key;
  };
  void Drop();

  std::deque<Entry> window_;
  std::vector<std::uint32_t> perKey_;
  std::int64_t latestNs_ = INT64_MIN;
};

}  // namespace tarv
