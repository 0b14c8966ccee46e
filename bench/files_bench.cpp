// Capture file figures: capture_write_1m_s, capture_read_1m_s, capture_read_vs_wc,
// open_feed_1m_s, backup_lost_rows.
#include <algorithm>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/recording.h"
#include "files/auto_backup.h"
#include "files/capture_commands.h"
#include "files/capture_file.h"
#include "link/gateway_frame.h"
#include "session/session.h"

namespace {

using namespace tarv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void ReadWrite(const fs::path& dir) {
  MonitorLog log;
  log.SetLineLimit("1000001");
  bench::NoTable table;
  bench::RecordVariedFrames(log, 1000000);
  const std::string path = (dir / "capture-1m.txt").string();
  auto start = Clock::now();
  if (!WriteActiveRows(log, path, "192.168.1.100").ok)
    return (void)std::fprintf(stderr, "write failed\n");
  std::printf("capture_write_1m_s %.3f s\n", bench::Seconds(Clock::now() - start));

  // The best of three: this machine's speed drifts from run to run.
  double read = 1e9;
  for (int trial = 0; trial < 3; ++trial) {
    log.BeginLoad();
    start = Clock::now();
    CaptureFileReader reader;
    reader.Open(path);
    LoadCaptureRows(log, table, reader);
    read = std::min(read, bench::Seconds(Clock::now() - start));
    if (log.RowCount() != 1000000) std::fprintf(stderr, "read %u rows\n", log.RowCount());
  }
  std::printf("capture_read_1m_s %.3f s\n", read);

  start = Clock::now();
  const std::string wc = "wc -l '" + path + "' > /dev/null";
  if (std::system(wc.c_str()) != 0) return;
  std::printf("capture_read_vs_wc %.2f x\n", read / bench::Seconds(Clock::now() - start));

  // File -> Open: until the table, Frames by ID and the bus statistics hold the file, the best
  // of three as above. The rows read above are let go first, so that Open's rows take memory the
  // process already has, as the read above took that of the rows written before it.
  log.BeginLoad();
  double open = 1e9;
  for (int trial = 0; trial < 3; ++trial) {
    bench::SilentUser user;
    user.openFile = path;
    Session session(user, table, bench::BackupIn(dir / "open-backup"));
    start = Clock::now();
    session.Open();
    session.WaitForFileFeed();
    open = std::min(open, bench::Seconds(Clock::now() - start));
    if (session.LiveTraffic().Snapshot().totals.frames != 1000000) {
      std::fprintf(stderr, "the views hold %llu frames\n",
                   static_cast<unsigned long long>(session.LiveTraffic().Snapshot().totals.frames));
    }
  }
  std::printf("open_feed_1m_s %.3f s\n", open);
  fs::remove(path);
}

// Flat out with a small line limit: every frame the simulator sent is in the log or in a
// backup file.
void BackupLoss(const fs::path& dir, double seconds) {
  sim::SimOptions options = bench::LoopbackSim();
  options.flatOut = true;
  sim::GatewaySim sim(options);
  std::string error;
  if (!sim.Start(error)) return;
  bench::NoTable table;
  bench::SilentUser user;
  Session session(user, table, bench::BackupIn(dir / "backup"));
  MonitorLog& log = session.Log();
  log.SetLineLimit("100000");
  session.Settings() = {"127.0.0.1", std::to_string(sim.DataPort()), "", WorkMode::TcpServer, false,
                        true};
  if (!session.StartCapturing()) return;
  CaptureRun& capture = session.Capture();
  AutoBackup& backup = session.Backup();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  sim.Stop();
  for (std::uint64_t last = 0; last != capture.FramesReceived();) {
    last = capture.FramesReceived();
    std::this_thread::sleep_for(200ms);
  }
  capture.StopCapture();
  capture.Join();
  backup.Wait();
  log.WaitForBackups();
  const long long inFiles = static_cast<long long>(backup.RowsWritten());
  std::printf("backup_lost_rows %lld rows\n",
              static_cast<long long>(sim.FramesSent()) - log.RowCount() - inFiles);
  std::fprintf(stderr, "backup: %llu frames, %llu files\n",
               static_cast<unsigned long long>(sim.FramesSent()),
               static_cast<unsigned long long>(backup.FilesWritten()));
  fs::remove_all(dir / "backup");
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("tarv-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ReadWrite(dir);
  BackupLoss(dir, 10);
  fs::remove_all(dir);
  return 0;
}
