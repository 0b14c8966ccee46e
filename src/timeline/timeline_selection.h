// Rows of a timeline picked by a test of their texts (the rows a display filter shows, the rows a
// search matched), found by scanning the timeline in the background on several threads. A bit a
// row, so even a selection of every row of a long drive stays small (a million rows, 128 KB),
// and the n-th picked row is found from a count per block without a list of row numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "filter/display_filter.h"
#include "timeline/piece_scan.h"
#include "timeline/timeline.h"

namespace tarv {

class TimelineSelection {
 public:
  // Tests a row's line as the file holds it (SplitCaptureLine makes its texts); runs on several
  // threads at once.
  using Test = std::function<bool(std::string_view line)>;
  TimelineSelection(Timeline& timeline, Test test, int threads = 2);
  // The rows `filter` shows: exactly the rows it shows in the table, most of them judged by
  // their identifier and direction fields alone.
  static Test ShownBy(const DisplayFilter& filter);
  // The rows whose `column` text is `content`, of those `filter` shows (a search).
  static Test Matching(Column column, std::string content, const DisplayFilter& filter);
  ~TimelineSelection();  // stops the scan
  TimelineSelection(const TimelineSelection&) = delete;
  TimelineSelection& operator=(const TimelineSelection&) = delete;

  // Scans the rows the timeline can read now.
  void Start();
  void Stop() { scan_.Stop(); }
  void Wait() { scan_.Wait(); }
  bool Done() const { return scan_.Done(); }
  // False when a file could not be read or the scan was stopped.
  bool Complete() const { return Done() && complete_; }
  std::uint64_t RowsScanned() const { return scan_.RowsScanned(); }
  std::uint64_t RowsCovered() const { return covered_; }

  // Once done:
  std::uint64_t Count() const { return count_; }
  // The timeline row of the n-th picked row.
  std::optional<std::uint64_t> Nth(std::uint64_t n) const;
  // The position among the picked rows of the first picked row at or after `row`.
  std::optional<std::uint64_t> PositionAtOrAfter(std::uint64_t row) const;
  bool Picked(std::uint64_t row) const {
    return row < covered_ && (bits_[row / 64] >> (row % 64) & 1) != 0;
  }

 private:
  static constexpr std::uint64_t kWordsPerBlock = 16;
  bool ReadPiece(const Timeline::PieceRange& piece);
  void Finish(bool complete);

  Timeline& timeline_;
  Test test_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> blockStart_;  // picked rows before each block of 1024 rows
  std::uint64_t covered_ = 0, count_ = 0;
  bool complete_ = false;
  PieceScan scan_;  // last: its threads stop before the members they fill go
};

// The first row at or after `from` that `test` picks, read straight through; nothing when no
// row is, or the search was stopped.
std::optional<std::uint64_t> FindNextRow(Timeline& timeline, std::uint64_t from,
                                         const TimelineSelection::Test& test,
                                         const std::atomic<bool>& stop);

}  // namespace tarv
