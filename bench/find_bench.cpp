// Find figures: find_all_1m_ms (1,000,000 rows, condition Data, no match) and
// find_stop_latency_ms (a stop request until the worker has ended).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "find/find_engine.h"
#include "gateway_sim.h"
#include "link/gateway_frame.h"

int main() {
  using Clock = std::chrono::steady_clock;
  tarv::MonitorLog log;
  {
    // Seed 3 fixes the pattern of rows that gets searched. The inner block ends the lock before
    // the log is handed to the searches below.
    tarv::sim::FrameGenerator frames(tarv::sim::PatternKind::Random, 3);
    auto locked = log.Lock();
    for (std::uint32_t i = 0; i < 1000000; ++i) {
      locked.AppendFrame(tarv::Direction::Receive, tarv::TimeStamp::Interval(i), frames.Next());
    }
  }
  const tarv::SearchRequest request{
      "FF FF FF FF FF FF FF FE", tarv::Column::Data, tarv::FindMethod::All, 0, {}};
  // Odd number of trials, so the middle of the sorted times is a real measurement: index 7 / 2 =
  // 3, with three times on either side.
  std::vector<double> times;
  for (int trial = 0; trial < 7; ++trial) {
    std::atomic<bool> stop{false};
    std::size_t found = 0;
    const auto start = Clock::now();
    tarv::RunSearch(log, request, stop, [&](tarv::FrameRow) { ++found; });
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (found != 0) std::fprintf(stderr, "find_bench: %zu unexpected matches\n", found);
  }
  std::sort(times.begin(), times.end());
  std::printf("find_all_1m_ms %.2f ms\n", times[times.size() / 2]);

  double worst = 0;
  for (int trial = 0; trial < 20; ++trial) {
    // A new worker per trial, so each Stop ends a search that was started in the same trial.
    tarv::SearchWorker worker;
    worker.Start(
        log, request, [](const tarv::RowSequence&) {}, [](tarv::SearchEnd) {});
    // The pause lets the search get under way before it is stopped. This holds only while a full
    // pass takes longer than 3 ms, which the find_all_1m_ms figure shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const auto start = Clock::now();
    worker.Stop();
    // The worst of the 20 trials is kept, not the median, because one slow stop is what a user
    // would notice.
    worst =
        std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("find_stop_latency_ms %.3f ms\n", worst);
  return 0;
}
