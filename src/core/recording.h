// Recording: gateway frames become numbered, time-stamped rows of the MonitorLog.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/can_frame.h"
#include "core/clock.h"
#include "core/monitor_log.h"
#include "core/table_side.h"

namespace tarv {

enum class TimeDisplayFormat : std::uint8_t { Interval, Detailed };

// A frame as it went into the log, told to the frame observer.
struct RecordedFrame {
  Direction direction;
  CanFrame frame;
  std::optional<std::uint32_t> gatewayStampMs;  // received with the gateway's time stamp
};

class Recorder {
 public:
  Recorder(MonitorLog& log, TableSide& table, BackupStarter& backup, Clock& clock)
      : log_(log), table_(table), backup_(backup), clock_(clock) {}

  // Applies to rows recorded from now on; rows keep the text they were recorded with.
  void SetTimeDisplayFormat(TimeDisplayFormat format) { format_.store(format); }
  TimeDisplayFormat GetTimeDisplayFormat() const { return format_.load(); }

  // One received frame, with the gateway's time stamp when the link carries them.
  void RecordReceivedFrame(const CanFrame& frame,
                           std::optional<std::uint32_t> gatewayStampMs = std::nullopt);
  // The frames of one written batch. They go in within one hold of the lock and share one
  // time stamp.
  void RecordSentFrames(std::span<const CanFrame> frames);

  // Called after each frame went in, on the recording thread, without the log lock held.
  // Set it before recording starts.
  using FrameObserver = std::function<void(const RecordedFrame&)>;
  void SetFrameObserver(FrameObserver observer) { observer_ = std::move(observer); }

  MonitorLog& Log() { return log_; }

 private:
  TimeStamp MakeTimeStamp(TimeReference& reference, const std::uint32_t* gatewayStamp);
  void AfterSwap(int retiredIndex);

  MonitorLog& log_;
  TableSide& table_;
  BackupStarter& backup_;
  Clock& clock_;
  std::atomic<TimeDisplayFormat> format_{TimeDisplayFormat::Interval};
  FrameObserver observer_;
};

}  // namespace tarv
