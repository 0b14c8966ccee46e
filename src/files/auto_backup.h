// The automatic backup: each sequence the log retires at the line limit is written to its own
// capture file in the backup folder, named by the local time it started
// (20240303090507042.txt, then -1, -2, ... for more in the same millisecond), and then
// emptied. The folder keeps at most 50 files.
//
// A backup is written under a temporary name and takes its own name only once complete, so
// the folder never holds a fragment under a backup's name; only after that does the oldest
// file go. A backup that cannot be written is not silent: the failure handler gets the file
// and the reason, and the counts say how many rows were lost.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/monitor_log.h"

namespace tarv {

inline constexpr std::size_t kBackupFilesKept = 50;

std::string BackupFileName(const LocalDateTime& time);
// The order in which backups age: by time, then the plain name before its -1, -2, ...;
// names of other files compare as they are.
std::string BackupSortKey(const std::string& name);
// Deletes the oldest file (by BackupSortKey) when the folder holds more than `keep` files;
// files still being written are not counted, and files in `spared` are never deleted. The
// result is the file deleted, if any.
std::optional<std::filesystem::path> PruneBackupFolder(
    const std::filesystem::path& folder, std::size_t keep = kBackupFilesKept,
    const std::vector<std::filesystem::path>& spared = {});

struct BackupFailure {
  std::string file;  // the backup that could not be written
  std::string reason;
  std::uint64_t rowsLost = 0;
};

class AutoBackup final : public BackupStarter {
 public:
  AutoBackup(std::filesystem::path folder, Clock& clock);
  ~AutoBackup() override;

  void SetGatewayAddress(std::string address);
  // Called on the backup's thread with a message for the user.
  void SetFailureHandler(std::function<void(const std::string&)> handler);

  // A capture starts: the backups written from now on are its own.
  void BeginCapture();
  // Whether the prune spares the capture's own backups (off: the oldest file goes, whoever's).
  void SetKeepCaptureBackups(bool keep);
  bool KeepCaptureBackups() const;
  // Called on the backup's thread when the prune deleted a backup of the capture under way,
  // with a message for the user.
  void SetPruneHandler(std::function<void(const std::string&)> handler);
  // The capture's backups still in the folder, oldest first, and the rows it lost to the prune.
  std::vector<std::string> CaptureFiles() const;
  std::uint64_t CaptureRowsPruned() const;

  void StartBackup(MonitorLog& log, int index) override;
  // Waits for the backup under way, if any.
  void Wait();

  std::uint64_t FilesWritten() const { return filesWritten_.load(); }
  std::uint64_t RowsWritten() const { return rowsWritten_.load(); }
  std::uint64_t FailureCount() const { return failures_.load(); }
  std::uint64_t RowsLost() const { return rowsLost_.load(); }
  std::vector<BackupFailure> Failures() const;
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  void Run(MonitorLog& log, int index);
  void Prune();
  void Failed(BackupFailure failure);

  std::filesystem::path folder_;
  Clock& clock_;
  mutable std::mutex mutex_;  // guards the address, the handler, the failures and the worker
  std::string gatewayAddress_;
  std::function<void(const std::string&)> onFailure_, onPrune_;
  struct CaptureFile {
    std::filesystem::path path;
    std::uint64_t rows = 0;
  };
  std::vector<CaptureFile> captureFiles_;
  std::uint64_t captureRowsPruned_ = 0;
  bool keepCaptureBackups_ = false;
  std::vector<BackupFailure> failureList_;
  std::jthread worker_;
  std::atomic<std::uint64_t> filesWritten_{0}, rowsWritten_{0}, failures_{0}, rowsLost_{0};
};

}  // namespace tarv
