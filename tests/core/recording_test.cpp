/*
 * Checks what a Recorder writes into a MonitorLog for received and sent frames. The recorder takes
 * the time from the clock or from the gateway's stamp, appends a row and passes the frames on to
 * an observer. When an append swaps the sequences, it also starts a backup and sets the table's
 * row count to 0. The tests advance the fake clock by hand and look at the retired rows in the
 * fake backup, so times and swaps compare exactly.
 */
#include "core/recording.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fakes.h"

namespace tarv {
namespace {

// A standard data frame of two bytes; tests that need to tell rows apart vary the identifier.
CanFrame Plain(std::uint32_t id = 0x123) { return CanFrame{id, false, false, 2, {0x11, 0x22}}; }

class RecordingTest : public ::testing::Test {
 protected:
  std::string Cell(std::size_t row, Column column) {
    std::string out;
    return log.RowText(row, column, out) ? out : "<none>";
  }

  // The recorder is built from the four members above it, so it has to stay declared last: members
  // are constructed in this order and destroyed in reverse.
  MonitorLog log;
  test::FakeTable table;
  test::FakeBackup backup;
  test::FakeClock clock;
  Recorder recorder{log, table, backup, clock};
};

TEST_F(RecordingTest, ReceivedRowTexts) {
  recorder.RecordReceivedFrame(Plain());
  EXPECT_EQ(Cell(0, Column::Number), "0");
  EXPECT_EQ(Cell(0, Column::Direction), "Receive");
  EXPECT_EQ(Cell(0, Column::TimeStamp), "0");
  EXPECT_EQ(Cell(0, Column::CanId), "123");
  EXPECT_EQ(Cell(0, Column::Format), "Data Frame");
  EXPECT_EQ(Cell(0, Column::IdType), "Standard");
  EXPECT_EQ(Cell(0, Column::DataLength), "2");
  EXPECT_EQ(Cell(0, Column::Data), "11 22");
}

TEST_F(RecordingTest, IntervalFromTheLocalClock) {
  const struct {
    std::int64_t advanceMs;
    const char* text;
  } steps[] = {{0, "0"}, {1500, "1.500"}, {7380000 - 1500, "7380.000"}};
  // Intervals count from the first row, not from the row before. The last step advances 7380000 -
  // 1500 ms on top of the earlier 1500, which gives 7380.000.
  std::size_t row = 0;
  for (const auto& step : steps) {
    clock.Advance(step.advanceMs);
    recorder.RecordReceivedFrame(Plain());
    EXPECT_EQ(Cell(row++, Column::TimeStamp), step.text);
  }
}

TEST_F(RecordingTest, IntervalIgnoresWallClockJumps) {
  recorder.RecordReceivedFrame(Plain());
  clock.local.hour -= 1;  // daylight saving ends: the wall clock goes back an hour
  clock.Advance(250);
  recorder.RecordReceivedFrame(Plain());
  EXPECT_EQ(Cell(1, Column::TimeStamp), "0.250");
}

TEST_F(RecordingTest, IntervalFromGatewayStamps) {
  const struct {
    std::vector<std::uint32_t> stamps;
    std::vector<const char*> texts;
  } cases[] = {
      {{4294967000u, 704}, {"0", "1.000"}},                // the counter wrapped
      {{0, 500, 1500}, {"0", "0", "1.000"}},               // a stamp of 0 sets no reference
      {{1000, 1000, 999}, {"0", "0.000", "4294967.295"}},  // modulo 2^32
  };
  for (const auto& c : cases) {
    // Reset drops the reference along with the rows, so the first stamp of each case starts
    // afresh. In the wrapped case 704 - 4294967000 is 1000 modulo 2^32, shown as 1.000; a stamp
    // one below its reference gives 4294967295 ms.
    log.Reset();
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
      recorder.RecordReceivedFrame(Plain(), c.stamps[i]);
      EXPECT_EQ(Cell(i, Column::TimeStamp), c.texts[i]) << "stamp " << c.stamps[i];
    }
  }
}

TEST_F(RecordingTest, SentBatchSharesOneTimeStamp) {
  recorder.RecordReceivedFrame(Plain());
  clock.Advance(2000);
  const std::vector<CanFrame> batch = {Plain(1), Plain(2), Plain(3)};
  recorder.RecordSentFrames(batch);
  ASSERT_EQ(log.RowCount(), 4u);
  for (std::size_t row = 1; row <= 3; ++row) {
    EXPECT_EQ(Cell(row, Column::Number), std::to_string(row));
    EXPECT_EQ(Cell(row, Column::Direction), "Send");
    EXPECT_EQ(Cell(row, Column::TimeStamp), "2.000");
    // Identifiers 1 to 3 read the same in decimal and hexadecimal, so the row index serves as the
    // expected text.
    EXPECT_EQ(Cell(row, Column::CanId), std::to_string(row));
  }
}

TEST_F(RecordingTest, FrameObserverSeesEveryFrameWithoutTheLock) {
  std::vector<FrameRecord> seen;
  int calls = 0;
  recorder.SetFrameObserver([&](std::span<const FrameRecord> records) {
    EXPECT_TRUE(log.Lock().ActiveRows().size() > 0);  // would deadlock under the lock
    seen.insert(seen.end(), records.begin(), records.end());
    ++calls;
  });
  recorder.RecordReceivedFrame(Plain(7), 42);
  const std::vector<CanFrame> batch = {Plain(1), Plain(2)};
  recorder.RecordSentFrames(batch);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(calls, 2);  // one call a batch
  EXPECT_EQ(seen[0].timeNs, clock.monotonicMs * 1'000'000);
  EXPECT_EQ(seen[0].direction, Direction::Receive);
  EXPECT_EQ(seen[0].frame.id, 7u);
  EXPECT_EQ(seen[0].gatewayStampMs, 42u);
  EXPECT_EQ(seen[2].direction, Direction::Send);
  EXPECT_EQ(seen[2].frame.id, 2u);
  EXPECT_FALSE(seen[2].gatewayStampMs);
}

TEST_F(RecordingTest, SentRowsShareTheReferenceWithStampedRows) {
  const CanFrame one = Plain();
  recorder.RecordSentFrames({&one, 1});  // sets the reference value to 1
  // The elapsed time is 1001 - 1 = 1000 ms; a reference kept apart for sent rows would make this
  // row show 0.
  recorder.RecordReceivedFrame(Plain(), 1001);
  EXPECT_EQ(Cell(1, Column::TimeStamp), "1.000");
}

TEST_F(RecordingTest, DetailedThenIntervalStartsAReference) {
  recorder.SetTimeDisplayFormat(TimeDisplayFormat::Detailed);
  recorder.RecordReceivedFrame(Plain());
  EXPECT_EQ(Cell(0, Column::TimeStamp), "2024.3.7.9.5.2.45");
  recorder.SetTimeDisplayFormat(TimeDisplayFormat::Interval);
  // These 300 ms must not show: the detailed row set no reference, so the next row becomes it and
  // reads 0. The second advance is the one that counts.
  clock.Advance(300);
  recorder.RecordReceivedFrame(Plain());
  clock.Advance(300);
  recorder.RecordReceivedFrame(Plain());
  EXPECT_EQ(Cell(1, Column::TimeStamp), "0");
  EXPECT_EQ(Cell(2, Column::TimeStamp), "0.300");
  EXPECT_EQ(Cell(0, Column::TimeStamp), "2024.3.7.9.5.2.45");  // rows keep their texts
}

TEST_F(RecordingTest, SwapAtTheLimitStartsOneBackupAndEmptiesTheTable) {
  log.SetLineLimit("100000");
  // Numbers 0 to 99998 leave the sequence one short of its limit, so no backup may have started
  // yet.
  for (int i = 0; i < 99999; ++i) recorder.RecordReceivedFrame(Plain());
  EXPECT_TRUE(backup.started.empty());
  recorder.RecordReceivedFrame(Plain());  // number 99999, the last of its sequence
  EXPECT_EQ(backup.started, std::vector<int>{0});
  EXPECT_EQ(table.setCounts, std::vector<std::uint32_t>{0});
  ASSERT_EQ(backup.sequences.size(), 1u);
  EXPECT_EQ(backup.sequences[0].size(), 100000u);
  EXPECT_EQ(backup.sequences[0].back().number, "99999");
  recorder.RecordReceivedFrame(Plain());
  EXPECT_EQ(Cell(0, Column::Number), "0");
  EXPECT_EQ(log.RowCount(), 1u);
  EXPECT_EQ(backup.started.size(), 1u);
}

TEST_F(RecordingTest, SwapInsideASentBatch) {
  log.SetLineLimit("4");
  recorder.RecordReceivedFrame(Plain());
  recorder.RecordReceivedFrame(Plain());
  // With two rows already there, identifiers 0 and 1 take numbers 2 and 3 and fill the sequence of
  // 4. Identifier 2 then opens the new sequence as number 0.
  const std::vector<CanFrame> batch = {Plain(0), Plain(1), Plain(2)};
  recorder.RecordSentFrames(batch);
  ASSERT_EQ(backup.sequences.size(), 1u);
  EXPECT_EQ(backup.sequences[0].size(), 4u);
  EXPECT_EQ(backup.sequences[0][3].number, "3");
  EXPECT_EQ(Cell(0, Column::Number), "0");
  EXPECT_EQ(Cell(0, Column::CanId), "2");
  // The batch's one stamp holds across the swap: the row in the new sequence has the same time
  // text as the batch's first row in the retired one.
  EXPECT_EQ(Cell(0, Column::TimeStamp), backup.sequences[0][2].timeText);
}

}  // namespace
}  // namespace tarv
