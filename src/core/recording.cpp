#include "core/recording.h"

namespace tarv {

TimeStamp Recorder::MakeTimeStamp(TimeReference& reference, const std::uint32_t* gatewayStamp) {
  if (format_.load(std::memory_order_relaxed) == TimeDisplayFormat::Detailed) {
    return TimeStamp::Detailed(clock_.LocalNow());
  }
  if (gatewayStamp != nullptr) {
    if (reference.value == 0) {
      // A stamp of 0 leaves the reference unset: the next frame shows "0" again.
      reference.value = *gatewayStamp;
      reference.setAtMs = clock_.MonotonicMs();
      return TimeStamp::ReferenceRow();
    }
    return TimeStamp::Interval(static_cast<std::uint32_t>(*gatewayStamp - reference.value));
  }
  const std::int64_t now = clock_.MonotonicMs();
  if (reference.value == 0) {
    reference.value = 1;
    reference.setAtMs = now;
    return TimeStamp::ReferenceRow();
  }
  return TimeStamp::Interval(
      now > reference.setAtMs ? static_cast<std::uint64_t>(now - reference.setAtMs) : 0);
}

void Recorder::AfterSwap(int retiredIndex) {
  backup_.StartBackup(log_, retiredIndex);
  table_.SetTableRowCount(0);
}

void Recorder::RecordReceivedFrame(const CanFrame& frame,
                                   std::optional<std::uint32_t> gatewayStampMs) {
  int retired = -1;
  {
    MonitorLog::Locked log = log_.Lock();
    log.WaitForRoom(1);
    const TimeStamp time =
        MakeTimeStamp(log.Reference(), gatewayStampMs ? &*gatewayStampMs : nullptr);
    if (log.AppendFrame(Direction::Receive, time, frame)) retired = log.BackupIndex();
  }
  if (retired >= 0) AfterSwap(retired);
  if (observer_) observer_({Direction::Receive, frame, gatewayStampMs});
}

void Recorder::RecordSentFrames(std::span<const CanFrame> frames) {
  if (frames.empty()) return;
  // A batch swaps at most once: the sequence it retires is busy until its backup ends.
  int retired = -1;
  {
    MonitorLog::Locked log = log_.Lock();
    log.WaitForRoom(frames.size());
    const TimeStamp time = MakeTimeStamp(log.Reference(), nullptr);
    for (const CanFrame& frame : frames) {
      if (log.AppendFrame(Direction::Send, time, frame)) retired = log.BackupIndex();
    }
  }
  if (retired >= 0) AfterSwap(retired);
  if (observer_) {
    for (const CanFrame& frame : frames) observer_({Direction::Send, frame, std::nullopt});
  }
}

}  // namespace tarv
