#include "files/auto_backup.h"

#include <gtest/gtest.h>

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

TEST(AutoBackup, PruneKeepsFiftyFilesAndDeletesTheSmallestName) {
  const fs::path folder = FreshFolder("prune");
  fs::create_directories(folder / "a-subfolder");
  for (int i = 0; i < 49; ++i) Touch(folder / ("2024010100000" + std::to_string(1000 + i) + ".txt"));
  PruneBackupFolder(folder);
  EXPECT_EQ(FileCount(folder), 50u);  // 49 files and the subfolder: nothing deleted
  Touch(folder / " early.txt");
  PruneBackupFolder(folder);
  EXPECT_FALSE(fs::exists(folder / " early.txt"));  // sorts before the time-stamped names
  EXPECT_EQ(FileCount(folder), 50u);
  PruneBackupFolder(FreshFolder("missing"));  // a missing folder deletes nothing
}

class AutoBackupRun : public ::testing::Test {
 protected:
  MonitorLog log;
  test::FakeTable table;
  test::FakeClock clock;
};

TEST_F(AutoBackupRun, WritesTheRetiredSequenceAndEmptiesIt) {
  const fs::path folder = FreshFolder("backup-run") / "backup";  // created when missing
  AutoBackup backup(folder, clock);
  backup.SetGatewayAddress("192.168.0.9");
  Recorder recorder(log, table, backup, clock);
  log.SetLineLimit("100");
  for (int i = 0; i < 250; ++i) {
    recorder.RecordReceivedFrame(EncodeGatewayFrame(CanFrame{static_cast<std::uint32_t>(i), false, false, 1, {1}}));
  }
  backup.Wait();
  log.WaitForBackups();
  EXPECT_EQ(backup.FilesWritten(), 2u);
  EXPECT_EQ(backup.RowsWritten(), 200u);
  EXPECT_EQ(log.RowCount(), 50u);
  EXPECT_TRUE(log.RetiredRows(1).empty());  // sequence 0 is active again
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

TEST_F(AutoBackupRun, AFailedBackupIsReportedAndReleasesTheSequence) {
  const fs::path folder = FreshFolder("blocked");
  Touch(folder);  // a file where the folder should be
  AutoBackup backup(folder, clock);
  std::vector<std::string> reports;
  backup.SetFailureHandler([&](const std::string& message) { reports.push_back(message); });
  Recorder recorder(log, table, backup, clock);
  log.SetLineLimit("10");
  for (int i = 0; i < 25; ++i) {
    recorder.RecordReceivedFrame(EncodeGatewayFrame(CanFrame{1, false, false, 0, {}}));
  }
  backup.Wait();
  EXPECT_EQ(backup.Failures(), 2u);
  EXPECT_EQ(backup.RowsLost(), 20u);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].starts_with("The automatic backup could not be written:\n" + folder.string()));
  EXPECT_FALSE(log.BackupRunning());  // recording is never held up for ever
}

}  // namespace
}  // namespace tarv
