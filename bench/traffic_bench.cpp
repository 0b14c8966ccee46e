// Traffic figures: by_id_ns_per_frame (frames by identifier, 2,048 identifiers), bus_stats_ns
// (the bus statistics with each frame's bits on the wire), traffic_ns_per_frame (both, under
// the lock, as the live views pay for a frame), stats_1m_s (tarv-cli stats over a
// 1,000,000-row capture file with 2,000 identifiers).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "bench_support.h"
#include "files/capture_file.h"
#include "traffic/traffic.h"

namespace {

using namespace tarv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// 2,048 identifiers in a random order, standard and extended, with changing data.
std::vector<CanFrame> Frames() {
  std::mt19937_64 rng(5);
  std::vector<CanFrame> frames(1 << 16);
  for (CanFrame& f : frames) {
    const std::uint64_t r = rng();
    const std::uint32_t key = r % 2048;
    f.extended = key >= 1024;
    // Keys 0 to 1023 are standard identifiers as they stand; the upper half are extended, so key
    // 1500 (0x5DC) becomes 0x180005DC.
    f.id = f.extended ? 0x18000000 + key : key;
    f.length = 8;
    // The first two bytes take any value, the other six only 0 to 3, so those often repeat from
    // frame to frame.
    for (int b = 0; b < 8; ++b) f.data[b] = static_cast<std::uint8_t>(rng() & (b < 2 ? 0xFF : 0x3));
  }
  return frames;
}

// Calls add for each frame, 60 rounds over the 65,536 frames, and returns the best of five trials.
// What add feeds is not reset between trials.
template <typename F>
double NsPerFrame(const std::vector<CanFrame>& frames, F add) {
  constexpr int kRounds = 60;
  double best = 1e9;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      for (std::size_t i = 0; i < frames.size(); ++i) {
        // Times go up by 1000 per frame and run on across the rounds, but start again from 0 with
        // each trial.
        add(frames[i], static_cast<std::int64_t>((r * frames.size() + i) * 1000));
      }
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    best = std::min(best, ns / (kRounds * frames.size()));
  }
  return best;
}

void PerFrame() {
  const std::vector<CanFrame> frames = Frames();
  // The same aggregator serves all five trials, so after the first rounds its identifiers are
  // already known and the best trial shows the steady cost.
  IdAggregator ids;
  std::printf("by_id_ns_per_frame %.1f ns\n",
              NsPerFrame(frames, [&](const CanFrame& f, std::int64_t t) {
                ids.Add(Direction::Receive, f, t, false);
              }));
  BusStatistics bus;
  std::printf("bus_stats_ns %.1f ns\n", NsPerFrame(frames, [&](const CanFrame& f, std::int64_t t) {
                bus.Add(Direction::Receive, f, t);
              }));
  Traffic traffic;
  std::printf("traffic_ns_per_frame %.1f ns\n",
              NsPerFrame(frames, [&](const CanFrame& f, std::int64_t t) {
                // Add is given a span over this one local record, the smallest batch there is.
                const FrameRecord r{f, Direction::Receive, t, std::nullopt, std::nullopt};
                traffic.Add({&r, 1});
              }));
}

// A capture file's records as Open hands them to the views: random frames (as many extended
// identifiers as there are frames, past the keys itemised), in the batches Open hands on.
void FileFeed() {
  sim::FrameGenerator generator(sim::PatternKind::Random, 7);
  // Made before any timing, so the cost of generating frames stays out of the figure.
  std::vector<FrameRecord> records(1000000);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i] = {generator.Next(), i % 7 == 0 ? Direction::Send : Direction::Receive,
                  static_cast<std::int64_t>(i) * 100000, std::nullopt, std::nullopt};
  }
  double best = 1e9;
  for (int trial = 0; trial < 5; ++trial) {
    // A new Traffic for each trial, so every trial pays for meeting the identifiers for the first
    // time, unlike PerFrame.
    Traffic traffic;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < records.size(); i += 8192) {
      // The last batch is short: 1,000,000 is 122 batches of 8192 and one of 576.
      traffic.AddFromFile(
          std::span(records).subspan(i, std::min<std::size_t>(8192, records.size() - i)));
    }
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  std::printf("file_feed_ns_per_frame %.1f ns\n", best / static_cast<double>(records.size()));
}

void StatsMillion(const fs::path& dir) {
  MonitorLog log;
  log.SetLineLimit("1000001");
  {
    // Held for the whole fill and released at the end of this block, before WriteActiveRows is
    // given the log.
    auto locked = log.Lock();
    std::mt19937_64 rng(9);
    for (std::uint32_t i = 0; i < 1000000; ++i) {
      const std::uint64_t r = rng();
      const std::uint32_t key = static_cast<std::uint32_t>(r % 2000);
      // Keys from 1000 up become extended identifiers, so 1000 (0x3E8) gives 0x180003E8. About one
      // frame in fifty is a remote frame.
      CanFrame f{key < 1000 ? key : 0x18000000 + key, key >= 1000, (r >> 20) % 50 == 0, 8, {}};
      // The shift grows by four bits per byte, so neighbouring bytes share half their bits.
      for (int b = 0; b < 8; ++b) f.data[b] = static_cast<std::uint8_t>(r >> (24 + 4 * b));
      locked.AppendFrame(i % 7 == 0 ? Direction::Send : Direction::Receive, TimeStamp::Interval(i),
                         f);
    }
  }
  const std::string path = (dir / "stats-1m.txt").string();
  if (!WriteActiveRows(log, path, "192.168.1.100").ok) return;
  const std::string command = std::string(TARV_CLI_PATH) + " stats '" + path + "' > /dev/null";
  double best = 1e9;
  for (int trial = 0; trial < 3; ++trial) {
    // The time covers the whole command, with the start of the shell and of the program.
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return (void)std::fprintf(stderr, "stats failed\n");
    best = std::min(best, bench::Seconds(Clock::now() - start));
  }
  std::printf("stats_1m_s %.3f s\n", best);
  fs::remove(path);
}

}  // namespace

int main() {
  PerFrame();
  FileFeed();
  // The process id in the name keeps runs at the same time out of each other's folder. Removing
  // the folder at the end also clears the capture file when StatsMillion returns early.
  const fs::path dir =
      fs::temp_directory_path() / ("tarv-traffic-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  StatsMillion(dir);
  fs::remove_all(dir);
  return 0;
}
