// Replay figures, measured where the frames arrive (the simulator over TCP on loopback, which
// writes down when each record arrived): replay_lateness_p99_ms and replay_drift_ms for a
// 10-second log of 1,000 frames/s at speed 1, replay_max_frames_per_s at speed 0.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench_support.h"
#include "frame_line.h"
#include "replay/replayer.h"
#include "session/session.h"

namespace {

using namespace tarv;
using Steady = std::chrono::steady_clock;

// Frame i is due i * gapNs after the start, so the first is due at once. 10,000 frames 1,000,000
// ns apart last 9.999 s, not 10. There must be at least one frame, because the duration is read
// from the last.
std::shared_ptr<ReplayLog> EvenLog(std::size_t frames, std::int64_t gapNs) {
  auto log = std::make_shared<ReplayLog>();
  for (std::size_t i = 0; i < frames; ++i) {
    log->frames.push_back({CanFrame{static_cast<std::uint32_t>(i % 0x800),
                                    false,
                                    false,
                                    8,
                                    {static_cast<std::uint8_t>(i), 1, 2, 3, 4, 5, 6, 7}},
                           Direction::Receive,
                           static_cast<std::int64_t>(i) * gapNs,
                           {},
                           {}});
  }
  log->frameCount = log->frames.size();
  log->durationNs = log->frames.back().timeNs;
  return log;
}

// The arrival times the simulator wrote down, once `frames` arrived.
std::vector<Steady::time_point> Arrivals(const sim::GatewaySim& sim, const std::string& path,
                                         std::size_t frames) {
  // Waits at most 1,000 times 10 ms, about ten seconds, and then reads what there is. The caller
  // has to compare the count, since frames may be missing.
  for (int i = 0; i < 1000 && sim.FramesReceived() < frames; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<Steady::time_point> at;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (const auto r = sim::ParseReceivedLine(line)) at.push_back(r->at);
  }
  return at;
}

}  // namespace

int main() {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("tarv-replay-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  // Each speed gets its own simulator and session. The simulator starts first because the
  // session's settings need its port, and the capture must be started before the replayer is made.
  for (const double speed : {1.0, 0.0}) {
    const std::string received = dir + "/received.txt";
    sim::SimOptions options = bench::LoopbackSim();
    options.recordReceived = received;
    sim::GatewaySim sim(options);
    std::string error;
    if (!sim.Start(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    bench::NoTable table;
    bench::CountingBackup backup;
    bench::SilentUser user;
    Session session(user, table, bench::RetiredTo(backup));
    session.Log().SetLineLimit("1000000");
    session.Settings() = {
        "127.0.0.1", std::to_string(sim.DataPort()), "", WorkMode::TcpServer, false, true};
    if (!session.StartCapturing()) return 1;
    // The paced run takes about 10 s. At speed 0 the gaps do not set the pace, and the larger log
    // gives a longer time to measure.
    const auto log = speed > 0 ? EvenLog(10'000, 1'000'000) : EvenLog(500'000, 1'000);
    const auto replayer = session.MakeReplayer(log, {speed, 1, std::nullopt}, nullptr);
    replayer->Start();
    replayer->Join();
    const std::vector<Steady::time_point> at = Arrivals(sim, received, log->frames.size());
    // Arrival i is compared with log frame i below, so a single missing frame would shift all
    // later pairs. Hence the bench gives up instead of printing a figure.
    if (at.size() != log->frames.size()) {
      return std::fprintf(stderr, "%zu of %zu frames arrived\n", at.size(), log->frames.size()), 1;
    }
    const Steady::time_point start = replayer->StartTime();
    if (speed > 0) {
      std::vector<double> lateMs;
      for (std::size_t i = 0; i < at.size(); ++i) {
        // The frame's due time on the same steady clock as the arrivals. Frame 250 is due 250 ms
        // after the start, and if it arrives at 250.4 ms it is 0.4 ms late.
        const auto due = start + std::chrono::nanoseconds(log->frames[i].timeNs);
        lateMs.push_back(std::chrono::duration<double, std::milli>(at[i] - due).count());
      }
      // Taken before the sort, while the last element still belongs to the last frame of the log.
      // After the sort it would be the greatest lateness.
      const double drift = lateMs.back();
      std::sort(lateMs.begin(), lateMs.end());
      // With 10,000 values this is index 9,900 of the sorted list.
      std::printf("replay_lateness_p99_ms %.3f ms\n", lateMs[lateMs.size() * 99 / 100]);
      std::printf("replay_drift_ms %.3f ms\n", drift);
    } else {
      // Counted from the replayer's start to the last arrival, so the way through the link is part
      // of the rate.
      std::printf("replay_max_frames_per_s %.0f frames/s\n",
                  static_cast<double>(at.size()) / bench::Seconds(at.back() - start));
    }
    // The capture has ended by the time the session and then the simulator it talks to go out of
    // scope.
    session.StopCapturing();
    session.Capture().Join();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
