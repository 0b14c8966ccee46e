/*
 * Prepares logs for replay and hands out their frames one at a time. Loading scans a file through
 * a reader and the filter to fill the summary in ReplayLog; OpenReplayFrames later starts a fresh
 * pass, from disk or from memory, for each call. Both passes put kept frames through Offsets, so
 * the scan's duration and the played times follow the same rule. The frame sources refer to the
 * ReplayLog's filter or vector without copying, so the log must outlive them and stay unchanged
 * meanwhile.
 */
#include "replay/replay_log.h"

#include <algorithm>
#include <unordered_set>

#include "formats/log_chain.h"

namespace tarv {
namespace {

// Offsets after the first frame, never going back, with long gaps shortened.
class Offsets {
 public:
  explicit Offsets(std::optional<std::int64_t> maxGapNs) : maxGapNs_(maxGapNs) {}
  // The offset of a frame at `timeNs`; `raised` is set when its time went back.
  std::int64_t Of(std::int64_t timeNs, bool& raised) {
    raised = false;
    if (!started_) {
      started_ = true;
      first_ = timeNs;
    }
    // Both times come from the same file and fit 64 bits; their difference may not.
    std::int64_t offset = 0;
    // The overflow test comes first because the wrapped difference would be meaningless. With
    // last_ starting at 0, no offset is negative: times 100 then 90 give 0 and 0, the second
    // raised.
    if (__builtin_sub_overflow(timeNs, first_, &offset) || offset < last_) {
      offset = last_;
      raised = true;
    }
    // Excess is summed so that it shifts all later frames too. With a limit of 1 s, times 0, 5 and
    // 6 s come out as 0, 1 and 2 s: the first gap adds 4 s to shortened_, the second adds nothing.
    // last_ must keep the unshortened offset, or the next gap would be measured wrongly.
    if (maxGapNs_ && offset - last_ > *maxGapNs_) shortened_ += offset - last_ - *maxGapNs_;
    last_ = offset;
    return offset - shortened_;
  }
  std::int64_t Last() const { return last_ - shortened_; }

 private:
  std::optional<std::int64_t> maxGapNs_;
  bool started_ = false;
  std::int64_t first_ = 0, last_ = 0, shortened_ = 0;
};

class FileFrames final : public ReplayFrames {
 public:
  FileFrames(std::unique_ptr<LogReader> reader, const DisplayFilter& filter,
             std::optional<std::int64_t> maxGapNs)
      : reader_(std::move(reader)), filter_(filter), offsets_(maxGapNs) {}
  bool Next(FrameRecord& frame) override {
    FrameRecord f;
    while (reader_->Next(f)) {
      // Skipped frames never reach offsets_, so time 0 is the first frame kept and gaps are
      // measured between kept frames.
      if (!filter_.PassesAll() && !filter_.Passes(KeyOfRecord(f))) continue;
      bool raised = false;
      frame = {f.frame, f.direction, offsets_.Of(f.timeNs, raised), {}, {}};
      return true;
    }
    // Reached at the end of the input and on a read failure alike; an empty text is what tells the
    // caller it was a normal end.
    error_ = reader_->Error();
    return false;
  }

 private:
  std::unique_ptr<LogReader> reader_;
  const DisplayFilter& filter_;
  Offsets offsets_;
};

class MemoryFrames final : public ReplayFrames {
 public:
  MemoryFrames(const std::vector<FrameRecord>& frames, std::optional<std::int64_t> maxGapNs)
      : frames_(frames), offsets_(maxGapNs) {}
  bool Next(FrameRecord& frame) override {
    if (next_ == frames_.size()) return false;
    bool raised = false;
    frame = frames_[next_];
    // The time is taken from the stored frame, which stays untouched, so each new pass starts from
    // the same values.
    frame.timeNs = offsets_.Of(frames_[next_].timeNs, raised);
    ++next_;
    return true;
  }

 private:
  const std::vector<FrameRecord>& frames_;
  std::size_t next_ = 0;
  Offsets offsets_;
};

}  // namespace

// The frames must already carry offsets from the first one, in order, since the last one's time is
// taken as the duration unchanged. The path stays empty, which marks the log as held in memory
// even when it has no frames.
std::shared_ptr<ReplayLog> ReplayLogOf(std::vector<FrameRecord> frames) {
  auto log = std::make_shared<ReplayLog>();
  log->frameCount = frames.size();
  log->durationNs = frames.empty() ? 0 : frames.back().timeNs;
  std::unordered_set<std::uint64_t> keys;
  // Bit 32 holds the identifier type, so standard 0x123 and extended 0x123 (key 0x100000123) count
  // as two.
  for (const FrameRecord& f : frames)
    keys.insert((std::uint64_t{f.frame.extended} << 32) | f.frame.id);
  log->identifiers = keys.size();
  log->frames = std::move(frames);
  return log;
}

namespace {

// The files of a log of several, one after the other; each recognised by its first bytes.
std::unique_ptr<LogReader> ChainOf(const std::vector<std::string>& files) {
  // The opener captures its own copy of the list, so it doesn't depend on the caller's vector when
  // a later file is opened.
  return std::make_unique<LogChain>(files, [files](std::size_t i, std::string& error) {
    return OpenLogReader(files[i], std::nullopt, 0, error);
  });
}

bool ScanReplayLog(LogReader& reader, const DisplayFilter& filter, ReplayLog& log,
                   std::string& error);

}  // namespace

bool LoadReplayLog(const std::vector<std::string>& paths, const DisplayFilter& filter,
                   ReplayLog& log, std::string& error) {
  if (paths.size() == 1) return LoadReplayLog(paths[0], std::nullopt, filter, log, error);
  log = ReplayLog{};
  if (paths.empty()) {
    error = "no file was given";
    return false;
  }
  log.path = paths[0];
  log.files = paths;
  log.filter = filter;
  // Each file is opened once up front, so a missing file or a pipe late in the list is reported
  // before a long scan begins. The handle is closed straight away, as the chain opens the files
  // itself.
  for (const std::string& path : paths) {
    const std::optional<LogInput> input = OpenLogInput(path, std::nullopt, error);
    if (!input) {
      error = path + ": " + error;
      return false;
    }
    std::fclose(input->file);
    if (!input->regular) {
      error = path + " is a pipe, which can be read once and only on its own";
      return false;
    }
  }
  const std::unique_ptr<LogReader> reader = ChainOf(paths);
  if (!ScanReplayLog(*reader, filter, log, error)) {
    // Only a read failure belongs to one file. A scan that found no frame to play concerns all of
    // them, so its message gets no path. The cast holds because ChainOf builds a LogChain.
    if (!reader->Error().empty()) {
      error = static_cast<const LogChain&>(*reader).CurrentPath() + ": " + error;
    }
    return false;
  }
  return true;
}

bool LoadReplayLog(const std::string& path, std::optional<LogFormat> format,
                   const DisplayFilter& filter, ReplayLog& log, std::string& error) {
  log = ReplayLog{};
  log.path = path;
  log.filter = filter;
  // Capture files carry interval stamps; only the differences between frames matter here.
  LogFormat opened = LogFormat::Tarv;
  const std::optional<LogInput> input = OpenLogInput(path, format, error);
  if (!input) return false;
  opened = input->format;
  log.format = opened;
  // Reading a pipe here would use up the frames meant for playing, so this succeeds with the
  // counts still 0; callers must check scanned before relying on them.
  if (!input->regular) {
    std::fclose(input->file);  // opened again to play
    log.scanned = false;
    return true;
  }
  const std::unique_ptr<LogReader> reader = MakeLogReader(opened, input->file, 0);
  return ScanReplayLog(*reader, filter, log, error);
}

namespace {

bool ScanReplayLog(LogReader& reader, const DisplayFilter& filter, ReplayLog& log,
                   std::string& error) {
  std::unordered_set<std::uint64_t> keys;
  // No gap limit here: the stored duration is the unshortened one, whatever limit is chosen for
  // playing.
  Offsets offsets(std::nullopt);
  FrameRecord f;
  while (reader.Next(f)) {
    if (!filter.PassesAll() && !filter.Passes(KeyOfRecord(f))) {
      ++log.filteredOut;
      continue;
    }
    bool raised = false;
    offsets.Of(f.timeNs, raised);
    log.timesRaised += raised;
    ++log.frameCount;
    // Stops the set growing on logs with very many identifiers. A final size equal to the limit
    // therefore means that many or more.
    if (keys.size() < ReplayLog::kMaxIdentifiersCounted) {
      keys.insert((std::uint64_t{f.frame.extended} << 32) | f.frame.id);
    }
  }
  // Taken before the error check, so the counts are filled in even when the scan fails.
  log.counts = reader.Counts();
  if (!reader.Error().empty()) {
    error = reader.Error();
    return false;
  }
  if (log.frameCount == 0) {
    error = log.counts.frames == 0
                ? "it holds no CAN frame"
                : "the filter passes none of its " + std::to_string(log.counts.frames) + " frames";
    return false;
  }
  log.durationNs = offsets.Last();
  log.identifiers = keys.size();
  return true;
}

}  // namespace

std::unique_ptr<ReplayFrames> OpenReplayFrames(const ReplayLog& log,
                                               std::optional<std::int64_t> maxGapNs,
                                               std::string& error) {
  if (!log.frames.empty() || log.path.empty()) {
    return std::make_unique<MemoryFrames>(log.frames, maxGapNs);
  }
  // A single file is reopened in the format found when loading; several are recognised afresh, one
  // by one.
  std::unique_ptr<LogReader> reader =
      log.files.size() > 1 ? ChainOf(log.files) : OpenLogReader(log.path, log.format, 0, error);
  if (!reader) return nullptr;
  return std::make_unique<FileFrames>(std::move(reader), log.filter, maxGapNs);
}

}  // namespace tarv
