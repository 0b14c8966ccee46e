#include "protocols/transaction_log.h"

#include <algorithm>

#include "core/row_frame.h"

namespace tarv {

bool TransactionLog::CatchUp(MonitorLog& log, std::size_t maxRows) {
  slice_.clear();
  const auto read = [&](const RowSequence& rows, std::size_t end, std::uint64_t sequence) {
    for (std::size_t i = rowsRead_; i < end; ++i) {
      // Rows that are not frames (a file's odd rows) have no place in a message.
      std::optional<FrameRecord> r = ReadRow(rows, i, clock_);
      if (!r) continue;
      r->rowNumber = i;
      slice_.push_back({*r, sequence});
    }
  };
  {
    MonitorLog::Locked locked = log.Lock();
    const std::uint64_t sequence = locked.Generation();
    if (sequenceKnown_ && sequence == sequence_ + 1) {
      // One swap since the last read: the retired sequence's last rows first.
      read(locked.LastRetiredRows(), locked.LastRetiredRows().size(), sequence_);
      rowsRead_ = 0;
    } else if (!sequenceKnown_ || sequence != sequence_) {
      // A new start (or swaps faster than anyone reads): what was under way is gone.
      if (sequenceKnown_) reader_ = TransactionReader(ProtocolChoice::All);
      rowsRead_ = 0;
    }
    sequence_ = sequence;
    sequenceKnown_ = true;
    const RowSequence& rows = locked.ActiveRows();
    rowsSeen_ = rows.size();
    const std::size_t end = std::min(rows.size(), rowsRead_ + maxRows);
    read(rows, end, sequence);
    rowsRead_ = end;
  }
  for (const auto& [r, sequence] : slice_) {
    if (!originKnown_) {
      originKnown_ = true;
      originNs_ = r.timeNs;
    }
    for (const Transaction& t : reader_.Add(r, *r.rowNumber)) kept_.push_back({t, sequence});
  }
  if (kept_.size() > kMaxKept) {
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept_.size() / 2));
    ++generation_;
  }
  return rowsRead_ < rowsSeen_;
}

void TransactionLog::Clear() {
  reader_ = TransactionReader(ProtocolChoice::All);
  clock_ = RowClock();
  kept_.clear();
  sequenceKnown_ = originKnown_ = false;
  rowsRead_ = rowsSeen_ = 0;
  originNs_ = 0;
  ++generation_;
}

}  // namespace tarv
