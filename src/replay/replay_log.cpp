#include "replay/replay_log.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace tarv {

bool LoadReplayLog(const std::string& path, std::optional<LogFormat> format,
                   const DisplayFilter& filter, ReplayLog& log, std::string& error) {
  log = ReplayLog{};
  log.path = path;
  // Capture files carry interval stamps; only the differences between frames matter here.
  const std::unique_ptr<LogReader> reader = OpenLogReader(path, format, 0, error);
  if (!reader) return false;
  std::unordered_set<std::uint64_t> keys;
  std::optional<std::int64_t> first;
  std::int64_t last = 0;
  FrameRecord f;
  while (reader->Next(f)) {
    if (!filter.PassesAll() && !filter.Passes(KeyOfRecord(f))) {
      ++log.filteredOut;
      continue;
    }
    if (log.frames.size() == ReplayLog::kMaxFrames) {
      log.cutShort = true;
      break;
    }
    if (!first) first = f.timeNs;
    // Both times come from the same file and fit 64 bits; their difference may not.
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(f.timeNs, *first, &offset) || offset < last) {
      offset = last;
      ++log.timesRaised;
    }
    last = offset;
    log.frames.push_back({f.frame, offset});
    keys.insert((std::uint64_t{f.frame.extended} << 32) | f.frame.id);
  }
  log.counts = reader->Counts();
  if (!reader->Error().empty()) {
    error = reader->Error();
    return false;
  }
  if (log.frames.empty()) {
    error = log.counts.frames == 0
                ? "it holds no CAN frame"
                : "the filter passes none of its " + std::to_string(log.counts.frames) + " frames";
    return false;
  }
  log.durationNs = last;
  log.identifiers = keys.size();
  return true;
}

std::vector<std::int64_t> ReplayOffsets(const std::vector<ReplayFrame>& frames,
                                        std::optional<std::int64_t> maxGapNs) {
  std::vector<std::int64_t> offsets(frames.size());
  std::int64_t shortened = 0;  // the time taken out so far
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0 && maxGapNs) {
      const std::int64_t gap = frames[i].offsetNs - frames[i - 1].offsetNs;
      shortened += std::max<std::int64_t>(0, gap - *maxGapNs);
    }
    offsets[i] = frames[i].offsetNs - shortened;
  }
  return offsets;
}

}  // namespace tarv
