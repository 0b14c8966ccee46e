#include "core/monitor_log.h"

#include "core/text_rules.h"

namespace tarv {

bool MonitorLog::Locked::AfterAppend() {
  MonitorLog& log = *log_;
  const std::uint32_t count = log.rowCount_.load(std::memory_order_relaxed) + 1;
  log.rowCount_.store(count, std::memory_order_relaxed);
  if (count < log.limitValue_) return false;
  const int other = 1 - log.activeIndex_;
  // Only reachable when one batch holds more rows than the limit: the swap waits for the
  // next append after that backup has finished, and no row is dropped meanwhile.
  if (log.backupRunning_[other]) return false;
  log.backupIndex_ = log.activeIndex_;
  log.backupRunning_[log.backupIndex_] = true;
  // The sequence retired before keeps its rows until now, for readers that were behind.
  log.sequences_[other].Empty();
  log.activeIndex_ = other;
  log.rowCount_.store(0, std::memory_order_relaxed);
  ++log.generation_;
  return true;
}

bool MonitorLog::Locked::Append(const FrameRow& row) {
  log_->sequences_[log_->activeIndex_].Append(row);
  return AfterAppend();
}

bool MonitorLog::Locked::AppendFrame(Direction direction, const TimeStamp& time,
                                     const CanFrame& frame) {
  log_->sequences_[log_->activeIndex_].AppendFrame(RowCount(), direction, time, frame);
  return AfterAppend();
}

void MonitorLog::Locked::WaitForRoom(std::size_t rows) {
  log_->backupDone_.wait(lock_, [this, rows] {
    const MonitorLog& log = *log_;
    return !log.backupRunning_[1 - log.activeIndex_] ||
           static_cast<std::int64_t>(RowCount()) + static_cast<std::int64_t>(rows) <
               log.limitValue_;
  });
}

std::uint64_t MonitorLog::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void MonitorLog::Reset() {
  std::lock_guard lock(mutex_);
  sequences_[activeIndex_].Clear();
  rowCount_.store(0, std::memory_order_relaxed);
  timeReference_ = {};
  ++generation_;
}

void MonitorLog::BeginLoad() {
  std::unique_lock lock(mutex_);
  backupDone_.wait(lock, [this] { return !backupRunning_[0] && !backupRunning_[1]; });
  sequences_[0].Clear();
  sequences_[1].Clear();
  activeIndex_ = 0;
  rowCount_.store(0, std::memory_order_relaxed);
  timeReference_ = {};
  ++generation_;
}

void MonitorLog::AppendLoaded(const FrameRow& row) {
  std::lock_guard lock(mutex_);
  sequences_[activeIndex_].Append(row);
  rowCount_.store(rowCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool MonitorLog::AppendLoaded(const RowTexts& texts, StoredRow* stored) {
  return Lock().AppendLoaded(texts, stored);
}

bool MonitorLog::Locked::AppendLoaded(const RowTexts& texts, StoredRow* stored) {
  const bool packed = log_->sequences_[log_->activeIndex_].Append(texts, stored);
  log_->rowCount_.store(RowCount() + 1, std::memory_order_relaxed);
  return packed;
}

void MonitorLog::AppendLoadedFrame(Direction direction, const TimeStamp& time,
                                   const CanFrame& frame) {
  std::lock_guard lock(mutex_);
  RowSequence& rows = sequences_[activeIndex_];
  rows.AppendFrame(static_cast<std::uint32_t>(rows.size()), direction, time, frame);
  rowCount_.store(rowCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool MonitorLog::RowText(std::size_t index, Column column, std::string& out) const {
  if (index >= rowCount_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  const RowSequence& rows = sequences_[activeIndex_];
  if (index >= rows.size()) return false;
  rows.Text(index, column, out);
  return true;
}

void MonitorLog::SetLineLimit(std::string text) {
  std::lock_guard lock(mutex_);
  limitValue_ = DecimalValue(text);
  lineLimit_ = std::move(text);
}

std::string MonitorLog::LineLimit() const {
  std::lock_guard lock(mutex_);
  return lineLimit_;
}

void MonitorLog::FinishBackup(int index) {
  // The sequence keeps its rows until the next swap makes it the active one again (and its
  // storage after that: at a high rate of frames fresh memory for a million rows costs more
  // than the rows themselves).
  {
    std::lock_guard lock(mutex_);
    backupRunning_[index] = false;
  }
  backupDone_.notify_all();
}

bool MonitorLog::BackupRunning() const {
  std::lock_guard lock(mutex_);
  return backupRunning_[0] || backupRunning_[1];
}

void MonitorLog::WaitForBackups() {
  std::unique_lock lock(mutex_);
  backupDone_.wait(lock, [this] { return !backupRunning_[0] && !backupRunning_[1]; });
}

}  // namespace tarv
