// The rows of one sequence that a display filter shows, as their indexes in order. It follows
// the sequence as rows arrive (work in proportion to the new rows) and starts again when the
// sequence is replaced or emptied, or the filter changes.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/display_filter.h"

namespace tarv {

class FilteredRows {
 public:
  // The list is built anew at the next Update.
  void SetFilter(DisplayFilter filter);
  const DisplayFilter& Filter() const { return filter_; }

  // Brings the list up to date with `rows`; `generation` changes whenever the sequence is
  // replaced or emptied (MonitorLog's). True when the list was rebuilt rather than extended.
  bool Update(const RowSequence& rows, std::uint64_t generation);
  // Forgets the rows, as when the table empties.
  void Clear();

  std::size_t size() const { return all_ ? scanned_ : shown_.size(); }
  // The sequence's row shown at `shown`.
  std::uint32_t SourceRow(std::size_t shown) const {
    return all_ ? static_cast<std::uint32_t>(shown) : shown_[shown];
  }
  // The shown row of the sequence's row `source`, or of the first shown one after it; size()
  // when none is.
  std::size_t ShownAtOrAfter(std::uint32_t source) const;
  // Rows of the sequence looked at so far.
  std::size_t RowsSeen() const { return scanned_; }

 private:
  DisplayFilter filter_;
  bool all_ = true;  // the filter passes everything: no list is kept
  bool stale_ = false;
  std::uint64_t generation_ = 0;
  std::size_t scanned_ = 0;
  std::vector<std::uint32_t> shown_;
  std::vector<RowKey> keys_;
  std::vector<std::uint8_t> passes_;
};

}  // namespace tarv
