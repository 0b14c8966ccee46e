// One DBC signal along a whole timeline, for a plot of any length: the timeline is read straight
// through in the background on several threads, and each value goes into one of a fixed number
// of columns of equal time as its lowest and highest, so the result is as small as the plot is
// wide however many frames carry the signal.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "dbc/signal_decoder.h"
#include "timeline/piece_scan.h"
#include "timeline/timeline.h"

namespace tarv {

struct SignalColumns {
  // Per column, the lowest and highest value; equal to NaN where no frame carried the signal.
  std::vector<double> low, high;
  // The times the columns span, of the kind (interval or detailed) of the timeline's first
  // stamps; rows of the other kind are passed over.
  Timeline::Time first, last;
  std::uint64_t samples = 0;
};

class TimelineSignal {
 public:
  // Signal `signal` of `message`, which `decoder` holds, over the rows the timeline can read now.
  TimelineSignal(Timeline& timeline, std::shared_ptr<const DbcDecoder> decoder,
                 const MessageDecoder& message, std::size_t signal, int columns, int threads = 2);
  ~TimelineSignal();  // stops the scan
  TimelineSignal(const TimelineSignal&) = delete;
  TimelineSignal& operator=(const TimelineSignal&) = delete;

  void Start();
  void Stop() { scan_.Stop(); }
  void Wait() { scan_.Wait(); }
  bool Done() const { return scan_.Done(); }
  std::uint64_t RowsScanned() const { return scan_.RowsScanned(); }
  // Once done.
  const SignalColumns& Result() const { return result_; }
  // The column of a time within the span.
  int ColumnOf(std::int64_t ns) const;

 private:
  bool ReadPiece(const Timeline::PieceRange& piece);

  Timeline& timeline_;
  std::shared_ptr<const DbcDecoder> decoder_;
  const MessageDecoder& message_;
  std::size_t signal_;
  int columns_;
  std::mutex mutex_;  // guards result_ while the threads merge into it
  SignalColumns result_;
  PieceScan scan_;  // last: its threads stop before the members they fill go
};

}  // namespace tarv
