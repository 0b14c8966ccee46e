// The transactions of the monitor log's rows, for the app's Transactions dock: read from the
// rows themselves, a slice at a time, only while someone looks (a hidden dock costs the capture
// nothing), and on any rows the log holds (a capture under way, a file opened or imported).
// Each transaction knows the rows its frames are, in which sequence, so a view can select them.
// For one thread (the GUI's): the log's lock is taken while rows are read.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/monitor_log.h"
#include "core/row_stamp.h"
#include "protocols/transactions.h"

namespace tarv {

struct LoggedTransaction {
  Transaction transaction;     // its indexes are rows of the sequence below
  std::uint64_t sequence = 0;  // the monitor log's generation its rows belong to
};

// The rows of the log's active sequence that carried a transaction's frames (for ISO-TP the
// flow control between them too, for a J1939 transfer its TP.CM and TP.DT frames both ways);
// none when its sequence is no longer the active one.
std::vector<std::uint32_t> RowsOf(const LoggedTransaction& logged, MonitorLog& log);

class TransactionLog {
 public:
  // Kept at most; past it the older half goes.
  static constexpr std::size_t kMaxKept = 200'000;

  // Reads up to `maxRows` rows of the log not read yet; true when rows remain unread. When the
  // line limit retired the sequence being read, its last rows are read first and reading goes
  // on with the new one: messages under way go on across it.
  bool CatchUp(MonitorLog& log, std::size_t maxRows);
  // Forgets every transaction and every message under way: the log's rows start again (a new
  // capture, a file opened or imported).
  void Clear();
  // Changes whenever kept transactions went: readers read again from 0.
  std::uint64_t Generation() const { return generation_; }
  const std::vector<LoggedTransaction>& Kept() const { return kept_; }
  // The first frame's time since Clear, to count times from.
  std::int64_t OriginNs() const { return originNs_; }
  // Rows read, and rows the log held at the last read.
  std::size_t RowsRead() const { return rowsRead_; }
  std::size_t RowsSeen() const { return rowsSeen_; }

 private:
  TransactionReader reader_{ProtocolChoice::All};
  RowClock clock_;
  std::vector<LoggedTransaction> kept_;
  std::uint64_t generation_ = 0, sequence_ = 0;
  bool sequenceKnown_ = false, originKnown_ = false;
  std::size_t rowsRead_ = 0, rowsSeen_ = 0;
  std::int64_t originNs_ = 0;
  std::vector<std::pair<FrameRecord, std::uint64_t>> slice_;  // with its sequence
};

}  // namespace tarv
