/*
 * Turns batches of frames into time-stamped rows of the monitor log. A batch waits for room, reads
 * the clock once and appends its rows within one hold of the log lock, which also guards the time
 * reference. Once the lock is released, the backup of a retired sequence starts, and then the
 * observer gets the batch.
 */
#include "core/recording.h"

namespace tarv {

Recorder::Now Recorder::ReadClock() {
  Now now;
  now.monotonicNs = clock_.MonotonicNs();
  // The format is loaded once per batch, so a change of format meanwhile cannot mix two kinds of
  // stamp in it.
  now.detailed = format_.load(std::memory_order_relaxed) == TimeDisplayFormat::Detailed;
  if (now.detailed) now.local = clock_.LocalNow();
  return now;
}

TimeStamp Recorder::MakeTimeStamp(TimeReference& reference, const std::uint32_t* gatewayStamp,
                                  const Now& now) {
  if (now.detailed) return TimeStamp::Detailed(now.local);
  const std::int64_t nowMs = now.monotonicNs / 1'000'000;
  if (gatewayStamp != nullptr) {
    if (reference.value == 0) {
      // A stamp of 0 leaves the reference unset: the next frame shows "0" again.
      reference.value = *gatewayStamp;
      reference.setAtMs = nowMs;
      return TimeStamp::ReferenceRow();
    }
    // The unsigned subtraction stays right when the gateway's counter wraps: reference 4294967290
    // and stamp 10 give 16.
    return TimeStamp::Interval(static_cast<std::uint32_t>(*gatewayStamp - reference.value));
  }
  if (reference.value == 0) {
    reference.value = 1;
    reference.setAtMs = nowMs;
    return TimeStamp::ReferenceRow();
  }
  // A gateway stamp that sets the reference also sets setAtMs, so sent frames count from the same
  // moment.
  return TimeStamp::Interval(
      nowMs > reference.setAtMs ? static_cast<std::uint64_t>(nowMs - reference.setAtMs) : 0);
}

// Call it without the log lock: a starter that finishes at once calls FinishBackup, which takes
// the same mutex.
void Recorder::AfterSwap(int retiredIndex) {
  backup_.StartBackup(log_, retiredIndex);
  table_.SetTableRowCount(0);
}

void Recorder::RecordReceivedFrames(std::span<FrameRecord> records) {
  if (records.empty()) return;
  // A batch swaps at most once: the sequence it retires is busy until its backup ends.
  int retired = -1;
  {
    MonitorLog::Locked log = log_.Lock();
    log.WaitForRoom(records.size());
    const Now now = ReadClock();
    for (FrameRecord& r : records) {
      r.direction = Direction::Receive;
      r.timeNs = now.monotonicNs;
      const TimeStamp time =
          MakeTimeStamp(log.Reference(), r.gatewayStampMs ? &*r.gatewayStampMs : nullptr, now);
      if (log.AppendFrame(Direction::Receive, time, r.frame)) retired = log.BackupIndex();
    }
  }
  if (retired >= 0) AfterSwap(retired);
  if (observer_) observer_(records);
}

void Recorder::RecordReceivedFrame(const CanFrame& frame,
                                   std::optional<std::uint32_t> gatewayStampMs) {
  FrameRecord record;
  record.frame = frame;
  record.gatewayStampMs = gatewayStampMs;
  RecordReceivedFrames({&record, 1});
}

void Recorder::RecordSentFrames(std::span<const CanFrame> frames) {
  if (frames.empty()) return;
  int retired = -1;
  // Declared outside the lock's scope, because the observer's records need the same reading
  // afterwards.
  Now now;
  {
    MonitorLog::Locked log = log_.Lock();
    log.WaitForRoom(frames.size());
    now = ReadClock();
    const TimeStamp time = MakeTimeStamp(log.Reference(), nullptr, now);
    for (const CanFrame& frame : frames) {
      if (log.AppendFrame(Direction::Send, time, frame)) retired = log.BackupIndex();
    }
  }
  if (retired >= 0) AfterSwap(retired);
  if (observer_) {
    // Sending and a replay may record at once: each batch has its own records.
    std::vector<FrameRecord> sent(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      sent[i] = {frames[i], Direction::Send, now.monotonicNs, std::nullopt, std::nullopt};
    }
    observer_(sent);
  }
}

}  // namespace tarv
