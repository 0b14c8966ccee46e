// The replayer: plays a log's frames to the gateway at their recorded times, faster or slower,
// looped, paused and stepped, and records every frame written as a "Send" row.
//
// Frame i of loop k is due at start + (k * loop length + offset i) / speed on the monotonic
// clock. The worker waits for each deadline on a condition variable that a stop, a pause or a
// step wakes, so waits never add up and a stop is seen at once. Frames already due go out in
// one write of up to 100 records, so a late replay catches up instead of falling further behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/recording.h"
#include "core/table_side.h"
#include "replay/replay_log.h"
#include "send/transmission.h"

namespace tarv {

struct ReplayOptions {
  double speed = 1;                      // 0: as fast as the link takes
  std::uint32_t loops = 1;               // 0: until stopped
  std::optional<std::int64_t> maxGapNs;  // longer gaps are shortened to this
  // At speed 0, no faster than a bus of this many bits a second carries the frames, each with
  // its stuff bits (0: as fast as the link takes). A link without back pressure (UDP) would
  // otherwise outrun the gateway, which cannot put more on its bus.
  std::uint32_t busBitsPerSecond = 0;
};

struct ReplayProgress {
  std::size_t frame = 0;   // frames of the current loop written
  std::size_t frames = 0;  // frames a loop
  std::int64_t logNs = 0;  // how far into the log the replay is, on the log's clock
  std::int64_t totalNs = 0;
  std::uint32_t loop = 1;
  std::uint32_t loops = 1;  // 0: until stopped
  std::uint64_t sent = 0;   // frames written in all loops
  bool paused = false;
  bool running = false;
};

// How late frames were written after their deadlines: to the microsecond up to 100 ms (later
// ones count as 100 ms there), the latest exactly.
class LatenessRecord {
 public:
  void Add(std::chrono::nanoseconds late);
  std::uint64_t Count() const { return count_; }
  // The lateness that `fraction` (0.5, 0.99) of the frames were not later than, in ms.
  double PercentileMs(double fraction) const;
  double MaxMs() const { return static_cast<double>(maxNs_) / 1e6; }

 private:
  static constexpr std::size_t kBuckets = 100'000;
  std::vector<std::uint32_t> buckets_ = std::vector<std::uint32_t>(kBuckets);
  std::uint64_t count_ = 0;
  std::int64_t maxNs_ = 0;
};

class Replayer {
 public:
  using Write = Transmitter::Write;
  using TimePoint = std::chrono::steady_clock::time_point;

  Replayer(std::shared_ptr<const ReplayLog> log, ReplayOptions options, Write write,
           Recorder& recorder, TableSide& table, std::function<void(SendingEnd)> ended);
  ~Replayer();  // stops the replay and waits for it

  // Starts the worker; the first frame is due at once. Paused: it waits for Resume or Step.
  void Start(bool paused = false);
  // Pause freezes the replay's clock; Resume lets it run on from there.
  void Pause();
  void Resume();
  // While paused: writes the next frame now and moves the clock to its time.
  void Step();
  // No frame is written after this returns, but for a write under way.
  void Stop();
  void Join();
  bool Running() const;
  ReplayProgress Progress() const;
  // The frames' lateness; read it after Join.
  const LatenessRecord& Lateness() const { return lateness_; }
  // When the first frame was due: the times of the frames count from here.
  TimePoint StartTime() const;

 private:
  enum class Wait { Due, Step, Stopped };
  void Worker();
  SendingEnd Play();
  Wait WaitForFrame(std::unique_lock<std::mutex>& lock, std::int64_t logNs);
  TimePoint Deadline(std::int64_t logNs) const;
  bool Paced() const { return options_.speed <= 0 && options_.busBitsPerSecond != 0; }
  std::int64_t LogNow(TimePoint now) const;  // with the mutex held

  std::shared_ptr<const ReplayLog> log_;
  ReplayOptions options_;
  Write write_;
  Recorder& recorder_;
  TableSide& table_;
  std::function<void(SendingEnd)> ended_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  TimePoint base_{};           // when log time 0 was (or would have been) due
  std::int64_t frozenNs_ = 0;  // the log time at which a pause holds the clock
  std::int64_t paceNs_ = 0;    // at speed 0 with a bus rate: the bus time of the frames written
  bool paused_ = false, stepAsked_ = false, stop_ = false, running_ = false;
  ReplayProgress progress_;
  LatenessRecord lateness_;
  std::jthread worker_;
};

}  // namespace tarv
