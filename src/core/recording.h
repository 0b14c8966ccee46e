// Recording: gateway frames become numbered, time-stamped rows of the MonitorLog.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/can_frame.h"
#include "core/clock.h"
#include "core/frame_record.h"
#include "core/monitor_log.h"
#include "core/table_side.h"

namespace tarv {

enum class TimeDisplayFormat : std::uint8_t { Interval, Detailed };

class Recorder {
 public:
  Recorder(MonitorLog& log, TableSide& table, BackupStarter& backup, Clock& clock)
      : log_(log), table_(table), backup_(backup), clock_(clock) {}

  // Applies to rows recorded from now on; rows keep the text they were recorded with.
  void SetTimeDisplayFormat(TimeDisplayFormat format) { format_.store(format); }
  TimeDisplayFormat GetTimeDisplayFormat() const { return format_.load(); }

  // The frames of one read, in order, each with the gateway's time stamp when the link carries
  // them. They go in within one hold of the lock, at one reading of the clock (they arrived
  // together), which becomes each record's time; the direction becomes Receive.
  void RecordReceivedFrames(std::span<FrameRecord> records);
  // One received frame, as a batch of one.
  void RecordReceivedFrame(const CanFrame& frame,
                           std::optional<std::uint32_t> gatewayStampMs = std::nullopt);
  // The frames of one written batch. They go in within one hold of the lock and share one
  // time stamp.
  void RecordSentFrames(std::span<const CanFrame> frames);

  // Called once per batch after its frames went in, on the recording thread, without the log
  // lock held; the records carry the time they were recorded at on the clock's monotonic
  // nanoseconds. Set it before recording starts.
  using FrameObserver = std::function<void(std::span<const FrameRecord>)>;
  void SetFrameObserver(FrameObserver observer) { observer_ = std::move(observer); }

  MonitorLog& Log() { return log_; }

 private:
  // The clock read once for a batch: what its rows' stamps are made from.
  struct Now {
    std::int64_t monotonicNs = 0;
    bool detailed = false;
    LocalDateTime local;
  };
  Now ReadClock();
  TimeStamp MakeTimeStamp(TimeReference& reference, const std::uint32_t* gatewayStamp,
                          const Now& now);
  void AfterSwap(int retiredIndex);

  MonitorLog& log_;
  TableSide& table_;
  BackupStarter& backup_;
  Clock& clock_;
  std::atomic<TimeDisplayFormat> format_{TimeDisplayFormat::Interval};
  FrameObserver observer_;
};

}  // namespace tarv
