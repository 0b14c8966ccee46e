#include "filter/filtered_rows.h"

#include <algorithm>
#include <array>

namespace tarv {

void FilteredRows::SetFilter(DisplayFilter filter) {
  filter_ = std::move(filter);
  all_ = filter_.PassesAll();
  stale_ = true;
}

void FilteredRows::Clear() {
  scanned_ = 0;
  shown_.clear();
}

bool FilteredRows::Update(const RowSequence& rows, std::uint64_t generation) {
  const bool rebuild = stale_ || generation != generation_ || rows.size() < scanned_;
  if (rebuild) {
    Clear();
    if (all_) std::vector<std::uint32_t>().swap(shown_);
    generation_ = generation;
    stale_ = false;
  }
  if (all_) {
    scanned_ = rows.size();
    return rebuild;
  }
  constexpr std::size_t kBatch = 1024;
  std::array<RowKey, kBatch> keys;
  while (scanned_ < rows.size()) {
    const std::size_t count = std::min(kBatch, rows.size() - scanned_);
    rows.Keys(scanned_, scanned_ + count, keys.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (filter_.Passes(keys[i])) shown_.push_back(static_cast<std::uint32_t>(scanned_ + i));
    }
    scanned_ += count;
  }
  return rebuild;
}

std::size_t FilteredRows::ShownAtOrAfter(std::uint32_t source) const {
  if (all_) return std::min<std::size_t>(source, scanned_);
  return static_cast<std::size_t>(std::lower_bound(shown_.begin(), shown_.end(), source) -
                                  shown_.begin());
}

}  // namespace tarv
