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
};

struct SearchEnd {
  bool stopped = false;                  // ended by a stop request
  std::optional<std::uint32_t> nextAt;   // Find Next found a row: where the next one starts
  bool sequenceGone = false;             // the searched rows left the table (swap, reset, load)
};

// Visits the rows 0 to n-1 of the sequence active at the start (n its size then), holding the
// log's lock a short stretch of rows at a time. A sequence that is retired, reset or replaced
// meanwhile ends the search there, as a normal end. `found` gets each match, in order.
SearchEnd RunSearch(MonitorLog& log, const SearchRequest& request, const std::atomic<bool>& stop,
                    const std::function<void(FrameRow)>& found);

// One search on a worker thread of its own.
class SearchWorker {
 public:
  ~SearchWorker() { Stop(); }
  void Start(MonitorLog& log, SearchRequest request, std::function<void(FrameRow)> found,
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
