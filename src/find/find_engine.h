// The frame search: one text compared whole with one column of the monitor rows, all matches
// at once or the next one, on a worker thread that a stop ends before its next row.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_row.h"
#include "core/monitor_log.h"
#include "filter/display_filter.h"

namespace tarv {

enum class FindMethod : std::int32_t { Next = 0, All = 1 };

// The search choices the dialog remembers for the run.
struct FindSettings {
  std::string content = "00 00 00 00 00 00 00 00";
  FindMethod method = FindMethod::All;
  std::int32_t byCanId = 0, byFormat = 0, byIdType = 0, byData = 1;
  std::vector<std::string> suggestions = {"00 00 00 00 00 00 00 00", "Standard", "Extended",
                                          "Data Frame", "Remote Frame"};

  // The column compared: the first condition set, in the order CAN ID, Format, ID Type, Data.
  std::optional<Column> SearchColumn() const;
};

struct SearchRequest {
  std::string content;
  Column column = Column::Data;
  FindMethod method = FindMethod::All;
  std::uint32_t startAt = 0;  // Find Next: the first row looked at
  DisplayFilter shown;        // only the rows the table shows are looked at
};

struct SearchEnd {
  bool stopped = false;                 // ended by a stop request
  std::optional<std::uint32_t> nextAt;  // Find Next found a row: where the next one starts
  bool sequenceGone = false;            // the searched rows left the table (swap, reset, load)
};

// Visits the rows 0 to n-1 of the sequence active at the start (n its size then), holding the
// log's lock a short stretch of rows at a time. A sequence that is retired, reset or replaced
// meanwhile ends the search there, as a normal end. `found` gets the copies of the matches of
// each stretch that had any, in order, with no lock held.
SearchEnd RunSearch(MonitorLog& log, const SearchRequest& request, const std::atomic<bool>& stop,
                    const std::function<void(const RowSequence&)>& found);
// The same, one row at a time.
SearchEnd RunSearch(MonitorLog& log, const SearchRequest& request, const std::atomic<bool>& stop,
                    const std::function<void(FrameRow)>& found);

// The rows a search found, in the order found, kept packed as the log keeps them: a million
// results cost 24 MB and no text until shown.
class FoundRows {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void Append(RowSequence&& rows);
  void Clear();
  std::string_view Text(std::size_t index, Column column, ColumnBuffer& buffer) const;
  FrameRow Row(std::size_t index) const;
  FrameRow operator[](std::size_t index) const { return Row(index); }
  FrameRow front() const { return Row(0); }
  FrameRow back() const { return Row(size_ - 1); }
  RowKey Key(std::size_t index) const;

 private:
  std::pair<const RowSequence*, std::size_t> Locate(std::size_t index) const;
  std::vector<RowSequence> chunks_;
  std::vector<std::size_t> starts_;  // the index of each chunk's first row
  std::size_t size_ = 0;
};

// One search on a worker thread of its own.
class SearchWorker {
 public:
  ~SearchWorker() { Stop(); }
  void Start(MonitorLog& log, SearchRequest request, std::function<void(const RowSequence&)> found,
             std::function<void(SearchEnd)> ended);
  void RequestStop() { stop_.store(true); }
  // Requests the stop and waits for the worker to end.
  void Stop();
  bool Running() const { return running_.load(); }

 private:
  std::atomic<bool> stop_{true};
  std::atomic<bool> running_{false};
  std::jthread thread_;
};

}  // namespace tarv
