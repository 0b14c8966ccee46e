#include "traffic/distinct_ids.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarv {
namespace {

// Sorts 29-bit values in three passes of a counting sort (11, 11 and 7 bits), each in order
// through memory; `scratch` is resized to hold them.
void RadixSort(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch) {
  scratch.resize(values.size());
  constexpr int kShifts[] = {0, 11, 22};
  for (const int shift : kShifts) {
    std::array<std::size_t, 2048> count{};
    for (const std::uint32_t v : values) ++count[(v >> shift) & 2047];
    std::size_t at = 0;
    for (std::size_t& c : count) at += std::exchange(c, at);
    for (const std::uint32_t v : values) scratch[count[(v >> shift) & 2047]++] = v;
    values.swap(scratch);
  }
}

}  // namespace

void DistinctIds::Clear() {
  standard_.fill(0);
  standardCount_ = 0;
  known_ = {};
  pending_ = {};
  scratch_ = {};
}

void DistinctIds::Merge() const {
  if (pending_.empty()) return;
  RadixSort(pending_, scratch_);
  pending_.erase(std::unique(pending_.begin(), pending_.end()), pending_.end());
  scratch_.clear();
  scratch_.reserve(known_.size() + pending_.size());
  std::set_union(known_.begin(), known_.end(), pending_.begin(), pending_.end(),
                 std::back_inserter(scratch_));
  known_.swap(scratch_);
  pending_.clear();
}

}  // namespace tarv
