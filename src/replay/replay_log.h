// A log read for replay: the frames a filter passes, each with its time after the first one's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/can_frame.h"
#include "filter/display_filter.h"
#include "formats/log_format.h"
#include "formats/log_frame.h"

namespace tarv {

struct ReplayFrame {
  CanFrame frame;
  std::int64_t offsetNs = 0;  // after the first frame kept; never less than the frame before's
};

struct ReplayLog {
  // A replay holds its frames in memory (24 bytes each); a log beyond this many is cut short
  // there, and `cutShort` says so.
  static constexpr std::size_t kMaxFrames = 20'000'000;

  std::string path;
  std::vector<ReplayFrame> frames;
  std::int64_t durationNs = 0;  // the last frame's offset
  std::size_t identifiers = 0;  // distinct (ID type, identifier) among the frames
  ReadCounts counts;            // of the whole file, before the filter
  std::uint64_t filteredOut = 0;
  bool cutShort = false;
  // A frame whose time is before the one before it keeps that one's time: the order of the
  // file is the order on the bus, and a deadline never goes back.
  std::uint64_t timesRaised = 0;
};

// Reads `path` (in `format`, or as its first bytes show) and keeps the frames `filter` passes
// (its direction choice included). False with a message when the file cannot be read or holds
// no frame the filter passes.
bool LoadReplayLog(const std::string& path, std::optional<LogFormat> format,
                   const DisplayFilter& filter, ReplayLog& log, std::string& error);

// The offsets with every gap longer than `maxGapNs` shortened to it.
std::vector<std::int64_t> ReplayOffsets(const std::vector<ReplayFrame>& frames,
                                        std::optional<std::int64_t> maxGapNs);

}  // namespace tarv
