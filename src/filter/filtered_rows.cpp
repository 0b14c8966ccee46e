/*
 * Keeps the ascending indexes of the rows a filter passes. Update looks only at rows past
 * scanned_, a batch at a time, unless a new filter, a new generation or a shorter sequence makes
 * it start from row 0. While the filter passes everything, shown and source indexes are equal and
 * only scanned_ moves.
 */
#include "filter/filtered_rows.h"

#include <algorithm>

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
    // Clear keeps the capacity; the swap gives the memory back, as no list is needed now.
    if (all_) std::vector<std::uint32_t>().swap(shown_);
    generation_ = generation;
    stale_ = false;
  }
  if (all_) {
    scanned_ = rows.size();
    return rebuild;
  }
  constexpr std::size_t kBatch = DisplayFilter::kSelectBatch;
  keys_.resize(kBatch);  // once: a batch's keys and verdicts, kept between updates
  passes_.resize(kBatch);
  while (scanned_ < rows.size()) {
    const std::size_t count = std::min(kBatch, rows.size() - scanned_);
    rows.Keys(scanned_, scanned_ + count, keys_.data());
    filter_.Select(keys_.data(), count, passes_.data());
    // Every index written, the next one over it unless it passed: no branch per row.
    std::size_t end = shown_.size();
    shown_.resize(end + count);
    for (std::size_t i = 0; i < count; ++i) {
      // With verdicts 1, 0, 1 for rows 5, 6, 7, row 7 overwrites row 6, and the final resize cuts
      // what is left over.
      shown_[end] = static_cast<std::uint32_t>(scanned_ + i);
      end += passes_[i];
    }
    shown_.resize(end);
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
