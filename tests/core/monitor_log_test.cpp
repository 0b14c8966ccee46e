/*
 * Exercises a log that keeps its rows in two sequences. Appends go to the active one; the append
 * that reaches the line limit retires it and makes the other active. Retired rows stay in place
 * while their backup runs, and FinishBackup ends that, so recording and loading have to wait when
 * they need a sequence still in backup. Frames are appended through the object Lock returns, which
 * holds the lock while it lives.
 */
#include "core/monitor_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/fakes.h"

namespace tarv {
namespace {

using namespace std::chrono_literals;

// Holds the lock for one append and lets it go on return, so a test can call the log's own methods
// next. The result is true when the append swapped the sequences.
bool AppendOne(MonitorLog& log) {
  auto locked = log.Lock();
  return locked.AppendFrame(Direction::Receive, TimeStamp::ReferenceRow(), CanFrame{});
}

std::string Text(const MonitorLog& log, std::size_t row, Column column = Column::Number) {
  std::string out;
  return log.RowText(row, column, out) ? out : "<none>";
}

TEST(MonitorLog, SwapsAtTheLimitAndNumbersFromZero) {
  MonitorLog log;
  log.SetLineLimit("5");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(AppendOne(log));
  EXPECT_TRUE(AppendOne(log));  // row number 4 fills the sequence
  EXPECT_EQ(log.RowCount(), 0u);
  {
    auto locked = log.Lock();
    EXPECT_EQ(locked.ActiveIndex(), 1);
    EXPECT_EQ(locked.BackupIndex(), 0);
  }
  EXPECT_EQ(log.RetiredRows(0).size(), 5u);
  log.FinishBackup(0);
  EXPECT_FALSE(AppendOne(log));
  EXPECT_EQ(Text(log, 0), "0");
  EXPECT_EQ(Text(log, 1), "<none>");
}

TEST(MonitorLog, LoweredLimitSwapsOnNextAppend) {
  MonitorLog log;
  log.SetLineLimit("500000");
  for (int i = 0; i < 1500; ++i) AppendOne(log);
  log.SetLineLimit("1000");
  EXPECT_EQ(log.LineLimit(), "1000");
  // Lowering the limit moves nothing by itself. This append adds number 1500, finds the limit of
  // 1000 passed and swaps, so 1501 rows retire together.
  EXPECT_TRUE(AppendOne(log));
  EXPECT_EQ(log.RetiredRows(0).size(), 1501u);
}

TEST(MonitorLog, ResetEmptiesActiveOnly) {
  MonitorLog log;
  log.SetLineLimit("3");
  for (int i = 0; i < 3; ++i) AppendOne(log);  // retires sequence 0, backup still running
  AppendOne(log);
  // The temporary lives to the end of the statement, so the lock is free again when Reset runs.
  log.Lock().Reference().value = 7;
  log.Reset();
  EXPECT_EQ(log.RowCount(), 0u);
  EXPECT_EQ(log.Lock().Reference().value, 0u);
  EXPECT_EQ(log.RetiredRows(0).size(), 3u);  // the backup's rows are not touched
  EXPECT_TRUE(log.RetiredRows(1).empty());
}

TEST(MonitorLog, RowTextPastTheEndDoesNotWaitForTheLock) {
  MonitorLog log;
  AppendOne(log);
  auto held = log.Lock();  // another thread holds the lock
  auto result = std::async(std::launch::async, [&] {
    std::string out;
    return log.RowText(1, Column::Data, out);
  });
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(result.get());
}

TEST(MonitorLog, RecordingWaitsForTheBackupOfTheSequenceItWouldActivate) {
  MonitorLog log;
  log.SetLineLimit("2");
  AppendOne(log);
  AppendOne(log);  // sequence 0 retired; its backup runs
  AppendOne(log);  // one row in sequence 1; the next append would activate sequence 0
  std::atomic<bool> appended{false};
  std::thread writer([&] {
    auto locked = log.Lock();
    locked.WaitForRoom(1);
    locked.AppendFrame(Direction::Receive, TimeStamp::ReferenceRow(), CanFrame{});
    appended = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(appended);
  std::string out;
  EXPECT_TRUE(log.RowText(0, Column::Number, out));  // the table is not blocked meanwhile
  log.FinishBackup(0);
  writer.join();
  EXPECT_TRUE(appended);
  EXPECT_EQ(log.RetiredRows(1).size(), 2u);  // the second sequence retired whole
}

TEST(MonitorLog, BatchLargerThanTheLimitLosesNoRow) {
  MonitorLog log;
  log.SetLineLimit("2");
  auto locked = log.Lock();
  int swaps = 0;
  for (int i = 0; i < 5; ++i) {
    // AppendFrame alone does not wait. The second append swaps; sequence 0 is then in backup, so
    // the last three rows stay in sequence 1 although the limit is 2.
    swaps += locked.AppendFrame(Direction::Send, TimeStamp::ReferenceRow(), CanFrame{});
  }
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(log.RetiredRows(0).size(), 2u);
  EXPECT_EQ(locked.ActiveRows().size(), 3u);
  EXPECT_EQ(locked.RowCount(), 3u);
}

TEST(MonitorLog, LoadAfterSwapWaitsForBackupAndLeavesOtherEmpty) {
  MonitorLog log;
  log.SetLineLimit("2");
  for (int i = 0; i < 3; ++i) AppendOne(log);  // sequence 1 active with one row
  auto loading = std::async(std::launch::async, [&] { log.BeginLoad(); });
  EXPECT_EQ(loading.wait_for(50ms), std::future_status::timeout);
  log.FinishBackup(0);
  ASSERT_EQ(loading.wait_for(5s), std::future_status::ready);
  FrameRow row;
  // A loaded row keeps the number it came with; one numbered by the log would read 0 here.
  row.number = "41";
  log.AppendLoaded(row);
  auto locked = log.Lock();
  EXPECT_EQ(locked.ActiveIndex(), 0);
  EXPECT_EQ(locked.RowCount(), 1u);
  EXPECT_EQ(locked.ActiveRows().Row(0).number, "41");
  EXPECT_TRUE(log.RetiredRows(1).empty());
}

TEST(MonitorLog, LoadAppliesNoLimit) {
  MonitorLog log;
  log.SetLineLimit("2");
  log.BeginLoad();
  for (int i = 0; i < 5; ++i) log.AppendLoaded(FrameRow{});
  EXPECT_EQ(log.RowCount(), 5u);
  EXPECT_FALSE(log.BackupRunning());
}

}  // namespace
}  // namespace tarv
