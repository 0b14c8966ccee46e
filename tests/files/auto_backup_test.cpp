#include "files/auto_backup.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "core/recording.h"
#include "link/gateway_frame.h"
#include "support/fakes.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;

fs::path FreshFolder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  return folder;
}

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::size_t FileCount(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(AutoBackup, FileNamesHaveSeventeenDigits) {
  EXPECT_EQ(BackupFileName({2024, 3, 3, 9, 5, 7, 42}), "20240303090507042.txt");
  EXPECT_EQ(BackupFileName({2026, 12, 15, 23, 0, 1, 7}), "20261215230001007.txt");
}

// Backups age by time, then the plain name before its -1, -2, ... of the same millisecond.
TEST(AutoBackup, SortKeyOrdersByTimeThenNumber) {
  const std::vector<std::string> aged = {" early.txt",
                                         "20240101000000999.txt",
                                         "20240101000001000.txt",
                                         "20240101000001000-1.txt",
                                         "20240101000001000-2.txt",
                                         "20240101000001000-10.txt",
                                         "20240101000001001.txt",
                                         "notes.txt"};
  for (std::size_t i = 1; i < aged.size(); ++i) {
    EXPECT_LT(BackupSortKey(aged[i - 1]), BackupSortKey(aged[i])) << aged[i];
  }
  EXPECT_EQ(BackupSortKey("2024010100000100-1.txt"), "2024010100000100-1.txt");  // 16 digits
}

TEST(AutoBackup, PruneKeepsFiftyFilesAndDeletesTheOldest) {
  const fs::path folder = FreshFolder("prune");
  fs::create_directories(folder / "a-subfolder");
  Touch(folder / ".20240101000000000.txt.1234abcd.part");  // still being written: not counted
  for (int i = 0; i < 49; ++i)
    Touch(folder / ("2024010100000" + std::to_string(1000 + i) + ".txt"));
  Touch(folder / "20240101000001000-1.txt");
  PruneBackupFolder(folder);
  EXPECT_EQ(FileCount(folder), 52u);  // 50 backups, the subfolder and the part: nothing deleted
  Touch(folder / " early.txt");
  PruneBackupFolder(folder);
  EXPECT_FALSE(fs::exists(folder / " early.txt"));  // sorts before the time-stamped names
  Touch(folder / "20240101000002000.txt");
  PruneBackupFolder(folder);
  EXPECT_FALSE(fs::exists(folder / "20240101000001000.txt"));  // before its -1
  EXPECT_TRUE(fs::exists(folder / "20240101000001000-1.txt"));
  EXPECT_EQ(FileCount(folder), 52u);
  PruneBackupFolder(FreshFolder("missing"));  // a missing folder deletes nothing
}

class AutoBackupRun : public ::testing::Test {
 protected:
  MonitorLog log;
  test::FakeTable table;
  test::FakeClock clock;
};

TEST_F(AutoBackupRun, WritesTheRetiredSequenceAndKeepsItUntilTheNextSwap) {
  const fs::path folder = FreshFolder("backup-run") / "backup";  // created when missing
  AutoBackup backup(folder, clock);
  backup.SetGatewayAddress("192.168.0.9");
  Recorder recorder(log, table, backup, clock);
  log.SetLineLimit("100");
  for (int i = 0; i < 250; ++i) {
    recorder.RecordReceivedFrame(CanFrame{static_cast<std::uint32_t>(i), false, false, 1, {1}});
  }
  backup.Wait();
  log.WaitForBackups();
  EXPECT_EQ(backup.FilesWritten(), 2u);
  EXPECT_EQ(backup.RowsWritten(), 200u);
  EXPECT_EQ(log.RowCount(), 50u);
  // Sequence 0 is active again, emptied by the swap; sequence 1 keeps its rows for readers
  // that were behind until the next swap.
  EXPECT_EQ(log.RetiredRows(1).size(), 100u);
  ASSERT_EQ(FileCount(folder), 2u);
  // Both started in the same (fake) millisecond; the second may not replace the first.
  EXPECT_TRUE(fs::exists(folder / "20240307090502045.txt"));
  std::ifstream first(folder / "20240307090502045.txt");
  std::string line;
  std::getline(first, line);
  EXPECT_EQ(line, "IP Address:192.168.0.9                Software Version:1.1.0\r\r");
  int rows = 0;
  while (std::getline(first, line)) ++rows;
  EXPECT_EQ(rows, 101);  // titles and 100 rows
}

// The prune is never silent about the capture under way, and can be told to spare it.
TEST_F(AutoBackupRun, PruningTheCapturesOwnBackupsIsToldOrSpared) {
  for (const bool keep : {false, true}) {
    const fs::path folder = FreshFolder(keep ? "prune-kept" : "prune-told");
    fs::create_directories(folder);
    // 49 files that sort after this capture's: its own backups are the oldest in the folder.
    for (int i = 0; i < 49; ++i)
      Touch(folder / ("2099010100000" + std::to_string(1000 + i) + ".txt"));
    MonitorLog run;
    AutoBackup backup(folder, clock);
    backup.SetKeepCaptureBackups(keep);
    std::vector<std::string> told;
    backup.SetPruneHandler([&](const std::string& message) { told.push_back(message); });
    backup.BeginCapture();
    Recorder recorder(run, table, backup, clock);
    run.SetLineLimit("10");
    // A second a backup, so that each has a name of its own.
    for (int i = 0; i < 35; ++i) {
      if (i % 10 == 0) {
        backup.Wait();
        ++clock.local.second;
      }
      recorder.RecordReceivedFrame(CanFrame{1, false, false, 0, {}});
    }
    backup.Wait();
    run.WaitForBackups();
    EXPECT_EQ(FileCount(folder), 50u);
    if (!keep) {
      ASSERT_EQ(told.size(), 2u);
      EXPECT_EQ(told[1],
                "The backup folder keeps 50 files: 20240307090504045.txt was deleted, 10 rows of "
                "this capture (20 in all). Option: Keep every backup of this capture.");
      EXPECT_EQ(backup.CaptureRowsPruned(), 20u);
      EXPECT_EQ(backup.CaptureFiles(),
                std::vector<std::string>{(folder / "20240307090505045.txt").string()});
    } else {
      EXPECT_TRUE(told.empty());
      EXPECT_EQ(backup.CaptureFiles().size(), 3u);
      EXPECT_FALSE(fs::exists(folder / "20990101000001001.txt"));  // the oldest of the others
    }
  }
}

TEST_F(AutoBackupRun, AFailedBackupIsReportedAndReleasesTheSequence) {
  const fs::path folder = FreshFolder("blocked");
  Touch(folder);  // a file where the folder should be
  AutoBackup backup(folder, clock);
  std::vector<std::string> reports;
  backup.SetFailureHandler([&](const std::string& message) { reports.push_back(message); });
  Recorder recorder(log, table, backup, clock);
  log.SetLineLimit("10");
  for (int i = 0; i < 25; ++i) {
    recorder.RecordReceivedFrame(CanFrame{1, false, false, 0, {}});
  }
  backup.Wait();
  EXPECT_EQ(backup.FailureCount(), 2u);
  EXPECT_EQ(backup.RowsLost(), 20u);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(
      reports[0].starts_with("The automatic backup could not be written:\n" + folder.string()));
  EXPECT_NE(reports[0].find("10 rows lost"), std::string::npos) << reports[0];
  EXPECT_FALSE(log.BackupRunning());  // recording is never held up for ever
  ASSERT_EQ(backup.Failures().size(), 2u);
  EXPECT_EQ(backup.Failures()[1].rowsLost, 10u);
}

// A folder that cannot be made says why, not what the first file open then says.
TEST_F(AutoBackupRun, AFolderThatCannotBeMadeSaysWhy) {
  AutoBackup backup("/sys/tarv-test-backup", clock);
  Recorder recorder(log, table, backup, clock);
  log.SetLineLimit("5");
  for (int i = 0; i < 5; ++i) recorder.RecordReceivedFrame(CanFrame{});
  backup.Wait();
  ASSERT_EQ(backup.Failures().size(), 1u);
  EXPECT_TRUE(
      backup.Failures()[0].reason.starts_with("cannot create the folder /sys/tarv-test-backup: "))
      << backup.Failures()[0].reason;
  EXPECT_EQ(backup.Failures()[0].reason.find("No such file"), std::string::npos);
}

// A full disk: a backup that fails leaves no fragment and costs no good backup; the next one
// that succeeds takes the place of the oldest.
TEST_F(AutoBackupRun, FailedBackupsOnAFullDiskKeepEveryGoodBackup) {
  const fs::path folder = FreshFolder("full-disk");
  fs::create_directories(folder);
  for (int i = 0; i < 50; ++i)
    Touch(folder / ("2024010100000" + std::to_string(1000 + i) + ".txt"));
  AutoBackup backup(folder, clock);
  Recorder recorder(log, table, backup, clock);
  log.SetLineLimit("100");
  // Files may grow to 2000 bytes: each backup of 100 rows needs more.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 2000;
  setrlimit(RLIMIT_FSIZE, &small);
  for (int i = 0; i < 300; ++i) {
    recorder.RecordReceivedFrame(CanFrame{1, false, false, 8, {}});
  }
  backup.Wait();
  log.WaitForBackups();
  setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(backup.FailureCount(), 3u);
  EXPECT_EQ(backup.RowsLost(), 300u);
  EXPECT_EQ(FileCount(folder), 50u);  // no fragment, and no good backup pruned
  EXPECT_TRUE(fs::exists(folder / "20240101000001000.txt"));

  for (int i = 0; i < 100; ++i) {
    recorder.RecordReceivedFrame(CanFrame{1, false, false, 8, {}});
  }
  backup.Wait();
  EXPECT_EQ(backup.FilesWritten(), 1u);
  EXPECT_EQ(FileCount(folder), 50u);
  EXPECT_FALSE(fs::exists(folder / "20240101000001000.txt"));  // the oldest made room
  EXPECT_TRUE(fs::exists(folder / "20240307090502045.txt"));
}

}  // namespace
}  // namespace tarv
