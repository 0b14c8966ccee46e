#include "replay/replayer.h"

#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "link/gateway_frame.h"
#include "traffic/frame_bits.h"

namespace tarv {

using std::chrono::nanoseconds;
using Steady = std::chrono::steady_clock;

namespace {

// The wall time a stretch of log time takes at `speed`, at most a century: a slow speed on a
// long log must not run the clock past what it can hold.
nanoseconds WallNs(std::int64_t logNs, double speed) {
  const double ns = std::min(static_cast<double>(logNs) / speed, 3.1e18);
  return nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace

void LatenessRecord::Add(nanoseconds late) {
  const std::int64_t ns = std::max<std::int64_t>(0, late.count());
  ++buckets_[std::min<std::size_t>(static_cast<std::size_t>(ns / 1000), kBuckets - 1)];
  ++count_;
  maxNs_ = std::max(maxNs_, ns);
}

double LatenessRecord::PercentileMs(double fraction) const {
  if (count_ == 0) return 0;
  const auto wanted = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count_)));
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    seen += buckets_[b];
    if (seen >= std::max<std::uint64_t>(wanted, 1) && b + 1 < kBuckets) {
      // The bucket's upper end, but never beyond the latest frame.
      return std::min(static_cast<double>(b + 1) / 1000, MaxMs());
    }
  }
  return MaxMs();
}

Replayer::Replayer(std::shared_ptr<const ReplayLog> log, ReplayOptions options, Write write,
                   Recorder& recorder, TableSide& table, std::function<void(SendingEnd)> ended)
    : log_(std::move(log)),
      options_(options),
      write_(std::move(write)),
      recorder_(recorder),
      table_(table),
      ended_(std::move(ended)) {
  // A pipe plays as it comes, once.
  if (!log_->scanned) options_.loops = 1;
  progress_.frames = log_->frameCount;
  progress_.totalNs = log_->durationNs;
  if (options_.maxGapNs && log_->scanned) {
    // The length of a loop with its long gaps shortened: one more pass over the log.
    std::string error;
    if (const auto frames = OpenReplayFrames(*log_, options_.maxGapNs, error)) {
      FrameRecord f;
      while (frames->Next(f)) progress_.totalNs = f.timeNs;
    }
  }
  progress_.loops = options_.loops;
}

Replayer::~Replayer() {
  Stop();
  Join();
}

void Replayer::Start(bool paused) {
  Join();
  std::lock_guard lock(mutex_);
  base_ = Steady::now();
  frozenNs_ = paceNs_ = 0;
  paused_ = paused;
  stop_ = stepAsked_ = false;
  running_ = true;
  progress_ =
      ReplayProgress{0, progress_.frames, 0, progress_.totalNs, 1, options_.loops, 0, paused, true};
  worker_ = std::jthread([this] { Worker(); });
}

void Replayer::Pause() {
  std::lock_guard lock(mutex_);
  if (paused_ || !running_) return;
  frozenNs_ = LogNow(Steady::now());
  paused_ = progress_.paused = true;
  wake_.notify_all();
}

void Replayer::Resume() {
  std::lock_guard lock(mutex_);
  if (!paused_) return;
  if (options_.speed > 0) {
    base_ = Steady::now() - WallNs(frozenNs_, options_.speed);
  } else if (Paced()) {
    base_ = Steady::now() - nanoseconds(paceNs_);
  }
  paused_ = progress_.paused = false;
  wake_.notify_all();
}

void Replayer::Step() {
  std::lock_guard lock(mutex_);
  if (!paused_) return;
  stepAsked_ = true;
  wake_.notify_all();
}

void Replayer::Stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  wake_.notify_all();
}

void Replayer::Join() {
  if (worker_.joinable()) worker_.join();
}

bool Replayer::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

ReplayProgress Replayer::Progress() const {
  std::lock_guard lock(mutex_);
  ReplayProgress p = progress_;
  if (running_ && options_.speed > 0 && p.totalNs >= p.logNs) {
    // The clock runs on between frames; a loop's own time is what the view shows.
    const std::int64_t loopNs = static_cast<std::int64_t>(p.loop - 1) * p.totalNs;
    p.logNs = std::clamp<std::int64_t>(LogNow(Steady::now()) - loopNs, p.logNs, p.totalNs);
  }
  return p;
}

Replayer::TimePoint Replayer::StartTime() const {
  std::lock_guard lock(mutex_);
  return base_;
}

std::int64_t Replayer::LogNow(TimePoint now) const {
  if (paused_ || options_.speed <= 0) return frozenNs_;
  return static_cast<std::int64_t>(static_cast<double>((now - base_).count()) * options_.speed);
}

Replayer::TimePoint Replayer::Deadline(std::int64_t logNs) const {
  return base_ + WallNs(logNs, options_.speed);
}

Replayer::Wait Replayer::WaitForFrame(std::unique_lock<std::mutex>& lock, std::int64_t logNs) {
  for (;;) {
    if (stop_) return Wait::Stopped;
    if (paused_) {
      if (stepAsked_) {
        stepAsked_ = false;
        return Wait::Step;
      }
      wake_.wait(lock);
      continue;
    }
    if (options_.speed <= 0 && !Paced()) return Wait::Due;
    const TimePoint deadline = Paced() ? base_ + nanoseconds(paceNs_) : Deadline(logNs);
    if (Steady::now() >= deadline) return Wait::Due;
    wake_.wait_until(lock, deadline);
  }
}

void Replayer::Worker() {
  // Deadlines a millisecond apart should be kept to well under one, not to the kernel's
  // default slack.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const SendingEnd end = Play();
  table_.RefreshTable();
  {
    std::lock_guard lock(mutex_);
    running_ = progress_.running = false;
  }
  if (ended_) ended_(end);
}

SendingEnd Replayer::Play() {
  std::array<std::uint8_t, kMaxBatchFrames * kGatewayFrameSize> buffer{};
  std::array<CanFrame, kMaxBatchFrames> sent{};
  std::array<TimePoint, kMaxBatchFrames> deadlines{};
  auto lastRefresh = Steady::now();
  std::unique_lock lock(mutex_);
  std::int64_t loopStart = 0;  // when this loop's first frame is due, on the log's clock
  for (std::uint32_t loop = 1; options_.loops == 0 || loop <= options_.loops; ++loop) {
    // Each loop reads the log again: a replay holds a batch of frames, whatever the log.
    std::string error;
    const std::unique_ptr<ReplayFrames> frames = OpenReplayFrames(*log_, options_.maxGapNs, error);
    if (!frames) return SendingEnd::LogUnreadable;
    FrameRecord next;
    bool have = frames->Next(next);
    if (!have) return frames->Error().empty() ? SendingEnd::Done : SendingEnd::LogUnreadable;
    progress_.loop = loop;
    progress_.frame = 0;
    progress_.logNs = 0;
    std::int64_t loopEnd = 0;
    std::array<FrameRecord, kMaxBatchFrames> batch;
    while (have) {
      const Wait wait = WaitForFrame(lock, loopStart + next.timeNs);
      if (wait == Wait::Stopped) return SendingEnd::Stopped;
      // Frames already due go with this one; a step writes one frame only.
      std::size_t count = 0;
      const bool timed = options_.speed > 0 && wait == Wait::Due;
      const TimePoint now = Steady::now();
      do {
        if (timed) {
          const TimePoint due = Deadline(loopStart + next.timeNs);
          if (count > 0 && due > now) break;
          deadlines[count] = due;
        }
        if (Paced()) {
          if (count > 0 && base_ + nanoseconds(paceNs_) > now) break;
          // The frame's time on the bus, to the nanosecond.
          paceNs_ += static_cast<std::int64_t>(FrameBits(next.frame)) * 1'000'000'000 /
                     options_.busBitsPerSecond;
        }
        batch[count++] = next;
        have = frames->Next(next);
      } while (wait == Wait::Due && count < kMaxBatchFrames && have);
      lock.unlock();
      for (std::size_t k = 0; k < count; ++k) {
        EncodeGatewayFrame(batch[k].frame, buffer.data() + k * kGatewayFrameSize);
      }
      const std::span<const std::uint8_t> records(buffer.data(), count * kGatewayFrameSize);
      const TimePoint writing = Steady::now();
      // Only whole records that left are recorded as sent, as the gateway reads them.
      const std::size_t written = std::min(write_(records), records.size());
      const std::size_t whole = written / kGatewayFrameSize;
      for (std::size_t k = 0; k < whole; ++k) {
        sent[k] = DecodeGatewayFrame(buffer.data() + k * kGatewayFrameSize);
      }
      recorder_.RecordSentFrames(std::span<const CanFrame>(sent.data(), whole));
      if (writing - lastRefresh > kSendRefreshPeriod) {
        table_.RefreshTable();
        lastRefresh = writing;
      }
      lock.lock();
      if (timed) {
        for (std::size_t k = 0; k < whole; ++k) lateness_.Add(writing - deadlines[k]);
      }
      progress_.sent += whole;
      progress_.frame += whole;
      if (whole > 0) progress_.logNs = batch[whole - 1].timeNs;
      if (wait == Wait::Step || options_.speed <= 0) frozenNs_ = loopStart + progress_.logNs;
      if (written < records.size()) {
        return written % kGatewayFrameSize != 0 ? SendingEnd::WriteCut : SendingEnd::LinkLost;
      }
      // The frames read before a read failed went out; the replay ends there.
      if (!have && !frames->Error().empty()) return SendingEnd::LogUnreadable;
      loopEnd = batch[count - 1].timeNs;
    }
    // The next loop starts right after this one's last frame.
    loopStart += loopEnd;
  }
  return SendingEnd::Done;
}

}  // namespace tarv
