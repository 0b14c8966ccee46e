// How many different identifiers a bus carried, exactly, however many there are: the standard
// ones in a set of 2,048 bits, the extended ones in a sorted list that grows with what is seen
// (a bus of random 29-bit identifiers names millions).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarv {

class DistinctIds {
 public:
  void Add(bool extended, std::uint32_t id) {
    if (!extended) {
      std::uint64_t& word = standard_[(id & 0x7FF) >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (id & 63);
      standardCount_ += (word & bit) == 0;
      word |= bit;
      return;
    }
    // Millions of new identifiers in random order would each cost a look-up far off in memory;
    // a batch sorted and merged in order costs a few nanoseconds an identifier.
    pending_.push_back(id & 0x1FFFFFFF);
    if (pending_.size() >= std::max(kFirstBatch, known_.size())) Merge();
  }
  std::uint64_t Standard() const { return standardCount_; }
  std::uint64_t Extended() const {
    Merge();
    return known_.size();
  }
  std::uint64_t Total() const { return Standard() + Extended(); }
  void Clear();

 private:
  static constexpr std::size_t kFirstBatch = std::size_t{1} << 16;
  // Counting is reading: the identifiers not merged yet are merged then.
  void Merge() const;

  std::array<std::uint64_t, 2048 / 64> standard_{};
  std::uint64_t standardCount_ = 0;
  mutable std::vector<std::uint32_t> known_;    // sorted, each identifier once
  mutable std::vector<std::uint32_t> pending_;  // in the order seen, repeats and all
  mutable std::vector<std::uint32_t> scratch_;
};

}  // namespace tarv
