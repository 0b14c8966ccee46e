#include "files/auto_backup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "files/capture_file.h"
#include "files/replacement_file.h"
#include "resources/string_table.h"

namespace tarv {

std::string BackupFileName(const LocalDateTime& t) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%03d.txt", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return name;
}

std::string BackupSortKey(const std::string& name) {
  // 17 digits, an optional -N, then .txt
  std::size_t at = 0;
  while (at < name.size() && at < 17 && name[at] >= '0' && name[at] <= '9') ++at;
  if (at != 17) return name;
  std::uint64_t n = 0;
  std::size_t end = at;
  if (end < name.size() && name[end] == '-') {
    std::size_t digits = 0;
    for (++end; end < name.size() && name[end] >= '0' && name[end] <= '9' && digits < 9;
         ++end, ++digits) {
      n = n * 10 + static_cast<std::uint64_t>(name[end] - '0');
    }
    if (digits == 0) return name;
  }
  if (name.compare(end, std::string::npos, ".txt") != 0) return name;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%09llu", static_cast<unsigned long long>(n));
  return name.substr(0, 17) + ".txt " + suffix;
}

namespace {

// A backup still being written (see ReplacementFile): hidden, ending in .part.
bool InProgress(const std::string& name) {
  return name.starts_with(".") && name.ends_with(".part");
}

}  // namespace

std::optional<std::filesystem::path> PruneBackupFolder(
    const std::filesystem::path& folder, std::size_t keep,
    const std::vector<std::filesystem::path>& spared) {
  std::error_code error;
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(error) || InProgress(name)) continue;
    ++count;
    if (std::find(spared.begin(), spared.end(), it->path()) == spared.end())
      files.emplace_back(BackupSortKey(name), it->path());
  }
  if (count <= keep || files.empty()) return std::nullopt;
  const std::filesystem::path oldest = std::min_element(files.begin(), files.end())->second;
  if (!std::filesystem::remove(oldest, error)) return std::nullopt;
  return oldest;
}

AutoBackup::AutoBackup(std::filesystem::path folder, Clock& clock)
    : folder_(std::move(folder)), clock_(clock) {}

AutoBackup::~AutoBackup() { Wait(); }

void AutoBackup::SetGatewayAddress(std::string address) {
  std::lock_guard lock(mutex_);
  gatewayAddress_ = std::move(address);
}

void AutoBackup::SetFailureHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  onFailure_ = std::move(handler);
}

void AutoBackup::BeginCapture() {
  std::lock_guard lock(mutex_);
  captureFiles_.clear();
  captureRowsPruned_ = 0;
}

void AutoBackup::SetKeepCaptureBackups(bool keep) {
  std::lock_guard lock(mutex_);
  keepCaptureBackups_ = keep;
}

bool AutoBackup::KeepCaptureBackups() const {
  std::lock_guard lock(mutex_);
  return keepCaptureBackups_;
}

void AutoBackup::SetPruneHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  onPrune_ = std::move(handler);
}

std::vector<std::string> AutoBackup::CaptureFiles() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> files;
  for (const CaptureFile& file : captureFiles_) files.push_back(file.path.string());
  return files;
}

std::uint64_t AutoBackup::CaptureRowsPruned() const {
  std::lock_guard lock(mutex_);
  return captureRowsPruned_;
}

void AutoBackup::Prune() {
  std::vector<std::filesystem::path> spared;
  {
    std::lock_guard lock(mutex_);
    if (keepCaptureBackups_) {
      for (const CaptureFile& file : captureFiles_) spared.push_back(file.path);
    }
  }
  const std::optional<std::filesystem::path> deleted =
      PruneBackupFolder(folder_, kBackupFilesKept, spared);
  if (!deleted) return;
  // The oldest file may be one of this capture's own: then part of the drive is gone, which the
  // user must hear of.
  std::function<void(const std::string&)> handler;
  std::uint64_t rows = 0, total = 0;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(captureFiles_.begin(), captureFiles_.end(),
                                 [&](const CaptureFile& f) { return f.path == *deleted; });
    if (it == captureFiles_.end()) return;
    rows = it->rows;
    captureRowsPruned_ += rows;
    total = captureRowsPruned_;
    captureFiles_.erase(it);
    handler = onPrune_;
  }
  if (handler) {
    handler("The backup folder keeps " + std::to_string(kBackupFilesKept) +
            " files: " + deleted->filename().string() + " was deleted, " + std::to_string(rows) +
            " rows of this capture (" + std::to_string(total) +
            " in all). Option: Keep every backup of this capture.");
  }
}

void AutoBackup::Wait() {
  std::jthread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void AutoBackup::StartBackup(MonitorLog& log, int index) {
  // Called by recording with the log's lock held, so it must not wait: the worker before this
  // one has released its sequence (the log retires one only then) but may still be pruning at
  // its low priority. The new worker waits for it instead, and every reader of the table goes on.
  std::lock_guard lock(mutex_);
  worker_ = std::jthread([this, &log, index, previous = std::move(worker_)]() mutable {
    if (previous.joinable()) previous.join();
    Run(log, index);
  });
}

void AutoBackup::Run(MonitorLog& log, int index) {
  // Writing a million rows must not take the processor from the window or from recording;
  // recording already waits for a backup that falls behind.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  const RowSequence& rows = log.RetiredRows(index);
  const std::size_t count = rows.size();
  std::string address;
  {
    std::lock_guard lock(mutex_);
    address = gatewayAddress_;
  }
  std::string name = BackupFileName(clock_.LocalNow());
  std::error_code error;
  for (int n = 1; std::filesystem::exists(folder_ / name, error); ++n) {
    name = name.substr(0, 17) + "-" + std::to_string(n) + ".txt";  // same millisecond
  }
  const std::filesystem::path path = folder_ / name;
  // A missing folder must not lose rows; one that cannot be made says why.
  std::filesystem::create_directories(folder_, error);
  if (error) {
    log.FinishBackup(index);
    Failed({path.string(), "cannot create the folder " + folder_.string() + ": " + error.message(),
            count});
    return;
  }
  ReplacementFile file(path.string());
  std::string reason;
  bool ok = file.Create(reason);
  if (ok) {
    const FileResult result = WriteCaptureFile(file.TempPath(), address, rows);
    ok = result.ok && file.Commit(reason);
    if (!result.ok) reason = result.reason;
  }
  log.FinishBackup(index);
  if (!ok) {
    Failed({path.string(), reason, count});  // the temporary file is gone with `file`
    return;
  }
  ++filesWritten_;
  rowsWritten_ += count;
  {
    std::lock_guard lock(mutex_);
    captureFiles_.push_back({path, count});
  }
  Prune();
}

void AutoBackup::Failed(BackupFailure failure) {
  ++failures_;
  rowsLost_ += failure.rowsLost;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    failureList_.push_back(failure);
    handler = onFailure_;
  }
  if (handler) {
    handler(std::string(StringText(Str::BackupFailed)) + "\n" + failure.file + "\n" +
            failure.reason + "\n" + std::to_string(failure.rowsLost) + " rows lost");
  }
}

std::vector<BackupFailure> AutoBackup::Failures() const {
  std::lock_guard lock(mutex_);
  return failureList_;
}

}  // namespace tarv
