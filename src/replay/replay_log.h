// A log read for replay: the frames a filter passes, each with its time after the first one's.
// A log on disk is scanned once for what the replay needs to know beforehand (how many frames,
// how long, how many identifiers) and then read again as it plays, loop after loop, so a replay
// holds a few frames in memory whatever the log's length.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/can_frame.h"
#include "filter/display_filter.h"
#include "formats/log_format.h"
#include "formats/log_frame.h"

namespace tarv {

struct ReplayLog {
  // Distinct identifiers are counted up to this many; a log with more says "at least".
  static constexpr std::size_t kMaxIdentifiersCounted = 1'000'000;

  std::string path;
  std::optional<LogFormat> format;
  // Several files played as one log, in order (path is the first); empty for one.
  std::vector<std::string> files;
  DisplayFilter filter;
  // Frames held in memory, for a log made by the program itself, each at its time after the
  // first; empty for a file, which is read as it plays.
  std::vector<FrameRecord> frames;
  // Whether the summary below was read beforehand. A pipe can be read once only: it is played
  // as it comes, once, and its summary is not known.
  bool scanned = true;
  std::uint64_t frameCount = 0;  // the frames a loop plays
  std::int64_t durationNs = 0;   // the last frame's offset
  std::size_t identifiers = 0;   // distinct (ID type, identifier) among the frames
  ReadCounts counts;             // of the whole file, before the filter
  std::uint64_t filteredOut = 0;
  // A frame whose time is before the one before it keeps that one's time: the order of the
  // file is the order on the bus, and a deadline never goes back.
  std::uint64_t timesRaised = 0;
};

// A log held in memory.
std::shared_ptr<ReplayLog> ReplayLogOf(std::vector<FrameRecord> frames);

// Scans `path` (in `format`, or as its first bytes show) for the frames `filter` passes (its
// direction choice included). False with a message when the file cannot be read or holds no
// frame the filter passes. A pipe or FIFO is not scanned (see `scanned`).
bool LoadReplayLog(const std::string& path, std::optional<LogFormat> format,
                   const DisplayFilter& filter, ReplayLog& log, std::string& error);
// The same of several files played one after the other as one log (files on disk only: a pipe
// can be read once, and only on its own). `error` names the file a failure happened in.
bool LoadReplayLog(const std::vector<std::string>& paths, const DisplayFilter& filter,
                   ReplayLog& log, std::string& error);

// The frames of one loop, in order, each at its time after the first frame kept (never less than
// the frame before's), with every gap longer than `maxGapNs` shortened to it.
class ReplayFrames {
 public:
  virtual ~ReplayFrames() = default;
  // False at the end, or when the log cannot be read (Error() then says why).
  virtual bool Next(FrameRecord& frame) = 0;
  const std::string& Error() const { return error_; }

 protected:
  std::string error_;
};
// Nothing, with `error`, when the log's file cannot be opened again.
std::unique_ptr<ReplayFrames> OpenReplayFrames(const ReplayLog& log,
                                               std::optional<std::int64_t> maxGapNs,
                                               std::string& error);

}  // namespace tarv
