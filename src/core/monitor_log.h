// MonitorLog: the rows the monitor table shows, as a double buffer of two sequences.
//
// Recording appends to the active sequence. When it reaches the line limit the sequence is
// retired to the automatic backup and recording goes on in the other one, numbered from 0.
// A swap never activates a sequence whose backup still runs: recording waits for that backup
// instead (WaitForRoom), releasing the lock while it waits, so no row is ever lost and the
// table stays responsive.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/row_sequence.h"

namespace tarv {

class MonitorLog;

// Interval time stamps count from here. value 0: unset; with gateway time stamps the stamp of
// the frame that set it, otherwise 1. setAtMs is a monotonic clock reading, so a change of
// the wall clock never makes intervals jump.
struct TimeReference {
  std::uint32_t value = 0;
  std::int64_t setAtMs = 0;
};

// Starts the backup of a retired sequence. The backup reads MonitorLog::RetiredRows(index)
// without the lock and calls MonitorLog::FinishBackup(index) when it is done.
class BackupStarter {
 public:
  virtual ~BackupStarter() = default;
  virtual void StartBackup(MonitorLog& log, int index) = 0;
};

class MonitorLog {
 public:
  // The log with its lock held. Recording, save and find work through it.
  class Locked {
   public:
    std::uint32_t RowCount() const { return log_->rowCount_.load(std::memory_order_relaxed); }
    TimeReference& Reference() { return log_->timeReference_; }
    const RowSequence& ActiveRows() const { return log_->sequences_[log_->activeIndex_]; }
    // The sequence the last swap retired: whole until the next swap (its backup reads it
    // meanwhile), for readers that had not read all of it.
    const RowSequence& LastRetiredRows() const { return log_->sequences_[1 - log_->activeIndex_]; }
    int ActiveIndex() const { return log_->activeIndex_; }
    // Changes whenever the active sequence is replaced or emptied (swap, reset, load).
    std::uint64_t Generation() const { return log_->generation_; }
    int BackupIndex() const { return log_->backupIndex_; }

    // Append with the line-limit rule; true when this append swapped the sequences.
    bool Append(const FrameRow& row);
    bool AppendFrame(Direction direction, const TimeStamp& time, const CanFrame& frame);
    // A loaded row, as MonitorLog::AppendLoaded, for a loader that appends many under one hold.
    bool AppendLoaded(const RowTexts& texts, StoredRow* stored = nullptr);
    // Waits, with the lock released meanwhile, until `rows` more appends can go in without
    // activating a sequence whose backup still runs.
    void WaitForRoom(std::size_t rows);

   private:
    friend class MonitorLog;
    explicit Locked(MonitorLog& log) : log_(&log), lock_(log.mutex_) {}
    bool AfterAppend();
    MonitorLog* log_;
    std::unique_lock<std::mutex> lock_;
  };

  MonitorLog() = default;
  MonitorLog(const MonitorLog&) = delete;
  MonitorLog& operator=(const MonitorLog&) = delete;

  Locked Lock() { return Locked(*this); }

  // Empties the active sequence and unsets the time reference; the other is not touched.
  void Reset();
  // Waits until no backup runs, then empties both sequences and activates sequence 0.
  void BeginLoad();
  // Appends without the line-limit rule.
  void AppendLoaded(const FrameRow& row);
  // True when its texts are those recording writes; `stored`, when given, then receives what
  // the row holds. False when it was kept verbatim.
  bool AppendLoaded(const RowTexts& texts, StoredRow* stored = nullptr);
  // A frame of an imported log, numbered as the next row and packed as recorded rows are.
  void AppendLoadedFrame(Direction direction, const TimeStamp& time, const CanFrame& frame);

  // The text of a cell of the active sequence; false (and no wait for the lock) when the row
  // does not exist.
  bool RowText(std::size_t index, Column column, std::string& out) const;
  std::uint32_t RowCount() const { return rowCount_.load(std::memory_order_relaxed); }
  // Changes whenever the active sequence is replaced or emptied (swap, reset, load).
  std::uint64_t Generation() const;

  void SetLineLimit(std::string text);
  std::string LineLimit() const;

  // The backup's side; no lock. The sequence belongs to the backup until FinishBackup.
  RowSequence& RetiredRows(int index) { return sequences_[index]; }
  void FinishBackup(int index);
  bool BackupRunning() const;
  void WaitForBackups();

 private:
  mutable std::mutex mutex_;
  std::condition_variable backupDone_;
  std::array<RowSequence, 2> sequences_;
  std::array<bool, 2> backupRunning_{false, false};
  int activeIndex_ = 0;
  int backupIndex_ = 0;
  std::atomic<std::uint32_t> rowCount_{0};
  std::string lineLimit_ = "100000";
  std::int64_t limitValue_ = 100000;
  TimeReference timeReference_;
  std::uint64_t generation_ = 0;
};

}  // namespace tarv
