// Recording: gateway frames become numbered, time-stamped rows of the MonitorLog.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/clock.h"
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

  // One received record: 13 bytes, or 17 with the gateway's time stamp in front.
  void RecordReceivedFrame(std::span<const std::uint8_t> record);
  // One written buffer of 13-byte records; a shorter tail is ignored. The rows of a batch go
  // in within one hold of the lock and share one time stamp.
  void RecordSentFrames(std::span<const std::uint8_t> buffer);

  MonitorLog& Log() { return log_; }

 private:
  TimeStamp MakeTimeStamp(TimeReference& reference, const std::uint32_t* gatewayStamp);
  void AfterSwap(int retiredIndex);

  MonitorLog& log_;
  TableSide& table_;
  BackupStarter& backup_;
  Clock& clock_;
  std::atomic<TimeDisplayFormat> format_{TimeDisplayFormat::Interval};
};

}  // namespace tarv
