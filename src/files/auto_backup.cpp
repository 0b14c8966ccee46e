#include "files/auto_backup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "files/capture_file.h"
#include "resources/string_table.h"

namespace tarv {

std::string BackupFileName(const LocalDateTime& t) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%03d.txt", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return name;
}

void PruneBackupFolder(const std::filesystem::path& folder, std::size_t keep) {
  std::error_code error;
  std::vector<std::string> files;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_directory(error)) files.push_back(it->path().string());
  }
  if (files.size() < keep) return;
  std::filesystem::remove(*std::min_element(files.begin(), files.end()), error);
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

void AutoBackup::Wait() {
  std::jthread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void AutoBackup::StartBackup(MonitorLog& log, int index) {
  // The log lets a sequence retire only once the previous backup has released the other one,
  // so the worker before this one has finished its writing.
  Wait();
  std::lock_guard lock(mutex_);
  worker_ = std::jthread([this, &log, index] { Run(log, index); });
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
  std::error_code error;
  std::filesystem::create_directories(folder_, error);  // a missing folder must not lose rows
  PruneBackupFolder(folder_);
  std::string name = BackupFileName(clock_.LocalNow());
  for (int n = 1; std::filesystem::exists(folder_ / name, error); ++n) {
    name = name.substr(0, 17) + "-" + std::to_string(n) + ".txt";  // same millisecond
  }
  const std::filesystem::path path = folder_ / name;
  const FileResult result = WriteCaptureFile(path.string(), address, rows);
  log.FinishBackup(index);
  if (result.ok) {
    ++filesWritten_;
    rowsWritten_ += count;
    return;
  }
  ++failures_;
  rowsLost_ += count;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = onFailure_;
  }
  if (handler) {
    handler(std::string(StringText(Str::BackupFailed)) + "\n" + path.string() + "\n" +
            result.reason);
  }
}

}  // namespace tarv
