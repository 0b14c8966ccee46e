// The memory a replay of a long log takes: a log of 30,000,000 frames, written once and kept
// beside the program, scanned and played as fast as the replayer goes into a link that takes
// every write. What is measured is the process's peak resident memory.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/clock.h"
#include "core/recording.h"
#include "formats/log_format.h"
#include "replay/replay_log.h"
#include "replay/replayer.h"

using namespace tarv;

namespace {

constexpr std::uint64_t kFrames = 30'000'000;

bool WriteLog(const std::string& path) {
  std::string error;
  // The log gets its final name only once it is complete. main reuses any file of that name, so a
  // run broken off half-way must not leave a short one there.
  const std::string part = path + ".part";
  auto writer = CreateLogWriter(part, LogFormat::Candump, "", error);
  if (!writer) return std::fprintf(stderr, "%s: %s\n", part.c_str(), error.c_str()), false;
  for (std::uint64_t i = 0; i < kFrames; ++i) {
    writer->Write(FrameRecord{CanFrame{static_cast<std::uint32_t>(i % 0x800),
                                       false,
                                       false,
                                       8,
                                       {static_cast<std::uint8_t>(i), 1, 2, 3, 4, 5, 6, 7}},
                              Direction::Receive,
                              1'700'000'000'000'000'000 + static_cast<std::int64_t>(i) * 100'000,
                              {},
                              {}});
  }
  // Close has to succeed before the rename, or a log with missing frames would be kept for later
  // runs.
  if (!writer->Close().ok) return false;
  std::filesystem::rename(part, path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // An existing file is taken as it is, without a look at how many frames it has. A log of another
  // length is noticed only after the replay, when the sent count is compared with kFrames.
  const std::string path = argc > 1 ? argv[1] : "replay-30m.log";
  if (!std::filesystem::exists(path) && !WriteLog(path)) return 1;
  auto log = std::make_shared<ReplayLog>();
  std::string error;
  if (!LoadReplayLog(path, LogFormat::Candump, DisplayFilter{}, *log, error)) {
    return std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str()), 1;
  }
  MonitorLog monitor;
  bench::NoTable table;
  bench::CountingBackup backup;
  SystemClock clock;
  Recorder recorder(monitor, table, backup, clock);
  std::uint64_t written = 0;
  // Speed 0 plays without pacing. The sink reports each write as taken in full by returning its
  // size, so no network limits the replay or adds memory of its own.
  Replayer replayer(
      log, {0, 1, std::nullopt},
      [&written](std::span<const std::uint8_t> records) {
        written += records.size();
        return records.size();
      },
      recorder, table, nullptr);
  replayer.Start();
  replayer.Join();
  // A replay that ended early would show too small a peak, so no figure is printed for it.
  if (replayer.Progress().sent != kFrames) {
    return std::fprintf(stderr, "%llu of %llu frames played\n",
                        static_cast<unsigned long long>(replayer.Progress().sent),
                        static_cast<unsigned long long>(kFrames)),
           1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes, so 204,800 prints as 200.0 MB. It is the peak since the
  // process started, so a run that first had to write the log includes what that took.
  std::printf("replay_rss_mb %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
