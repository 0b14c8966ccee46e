/*
 * Feeds the monitor log's rows to a TransactionReader in slices and later finds the rows of a
 * transaction again. CatchUp copies frames out under the log's lock, then decodes them after
 * letting it go. Row numbers count within one sequence of the log, so each transaction is kept
 * with its sequence number, and RowsOf gives no rows once that sequence is no longer active.
 */
#include "protocols/transaction_log.h"

#include <algorithm>

#include "core/row_frame.h"

namespace tarv {

bool TransactionLog::CatchUp(MonitorLog& log, std::size_t maxRows) {
  slice_.clear();
  const auto read = [&](const RowSequence& rows, std::size_t end, std::uint64_t sequence) {
    // Starts at rowsRead_, so the caller must set that to the first unread row of `rows` before
    // each call.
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
      // Row numbers start again at 0 in the new sequence, while reader_ is left alone so that open
      // messages can be completed.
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
  // The lock is released by now, so decoding does not hold up others who need the log.
  for (const auto& [r, sequence] : slice_) {
    if (!originKnown_) {
      originKnown_ = true;
      originNs_ = r.timeNs;
    }
    for (const Transaction& t : reader_.Add(r, *r.rowNumber)) kept_.push_back({t, sequence});
  }
  if (kept_.size() > kMaxKept) {
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept_.size() / 2));
    // The indexes of what remains have shifted, so a reader holding an index must start over.
    ++generation_;
  }
  return rowsRead_ < rowsSeen_;
}

std::vector<std::uint32_t> RowsOf(const LoggedTransaction& logged, MonitorLog& log) {
  const Transaction& t = logged.transaction;
  const auto key = [](bool extended, std::uint32_t id) {
    return id | (extended ? RowKey::kExtendedFlag : 0);
  };
  // The identifiers of its frames; a J1939 transfer's without their priority.
  std::uint32_t ids[3] = {key(t.extended, t.canId), key(t.extended, t.partnerId), 0};
  std::uint32_t mask = ~0u;
  const bool transfer = t.protocol == TransactionProtocol::J1939 && t.firstIndex != t.lastIndex;
  if (transfer) {
    // The mask leaves out the three priority bits, 26 to 28, but keeps the extended flag.
    mask = RowKey::kExtendedFlag | 0x03FFFFFF;
    const std::uint32_t source = static_cast<std::uint32_t>(t.source) & 0xFF;
    const std::uint32_t target = static_cast<std::uint32_t>(t.target) & 0xFF;
    ids[0] = key(true, kPgnTpCm << 8 | target << 8 | source);
    // Source and target change places here: these are the receiver's TP.CM frames coming back.
    ids[1] = key(true, kPgnTpCm << 8 | source << 8 | target);
    ids[2] = key(true, kPgnTpDt << 8 | target << 8 | source);
  } else if (t.partnerId == 0) {
    // Without a partner the second identifier repeats the first; left at 0 it would match frames
    // with identifier 0.
    ids[1] = ids[0];
  }
  std::vector<std::uint32_t> rows;
  MonitorLog::Locked locked = log.Lock();
  const RowSequence& active = locked.ActiveRows();
  // Indexes mean nothing in another sequence. A message that began before a swap can have a first
  // index above its last, which would make the count below wrap around.
  if (locked.Generation() != logged.sequence || t.lastIndex >= active.size() ||
      t.firstIndex > t.lastIndex) {
    return rows;
  }
  std::vector<RowKey> keys(static_cast<std::size_t>(t.lastIndex - t.firstIndex + 1));
  active.Keys(t.firstIndex, t.lastIndex + 1, keys.data());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!keys[k].frame || (keys[k].value & RowKey::kRemoteFlag)) continue;
    const std::uint32_t value = keys[k].value & mask;
    if (value == (ids[0] & mask) || value == (ids[1] & mask) || (transfer && value == ids[2])) {
      rows.push_back(static_cast<std::uint32_t>(t.firstIndex + k));
    }
  }
  return rows;
}

// With sequenceKnown_ false, the next CatchUp starts at row 0 of the active sequence and reads no
// retired rows. The generation goes up rather than back to 0, so that readers notice the change.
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
