/*
 * Checks the timeline over capture files against a plain reading of the same lines. The fixture
 * writes the files into a folder of its own and keeps each generated row in `lines_`; Expected
 * splits such a line, and rows, counts and picks are compared with the result. Files are added
 * first, then indexing is started and waited for, and only then are rows, scans, selections and
 * signals asked for. The later tests write their own files: odd rows, an overlong line, a file
 * that shrinks, and a signal reduced to columns.
 */
#include "timeline/timeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/row_frame.h"
#include "dbc/dbc_reader.h"
#include "files/capture_file.h"
#include "filter/display_filter.h"
#include "support/capture_files.h"
#include "timeline/timeline_selection.h"
#include "timeline/timeline_signal.h"

namespace tarv {
namespace {

using test::kLine1;
using test::kLine2;
namespace fs = std::filesystem;

using test::RowLine;

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's files, which
    // TearDown deletes.
    dir_ = fs::path(::testing::TempDir()) / ("timeline-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Backups of one capture, rows 3 ms apart: interval times run on across them, and from row
  // `detailedFrom` on the capture shows detailed times (from 2024-03-07 09:00:00).
  std::vector<std::string> WriteCapture(const std::vector<int>& rowsPerFile,
                                        std::uint64_t detailedFrom = UINT64_MAX) {
    std::vector<std::string> paths;
    std::uint64_t ms = 0;
    for (std::size_t f = 0; f < rowsPerFile.size(); ++f) {
      std::string text = kLine1 + kLine2;
      for (int i = 0; i < rowsPerFile[f]; ++i, ms += 3) {
        // The row index ms / 3 takes the identifiers from 100 to 1C0 in steps of 10, all hex, and
        // repeats after 13 rows: row 14 (42 ms) has 110 like row 1.
        const std::uint32_t id = static_cast<std::uint32_t>(ms / 3 % 13) * 0x10 + 0x100;
        // As 3 shares no factor with 11, 7 or 17, these tests on ms pick by row index: every 11th
        // row is extended, every 7th a Send and every 17th a remote frame without data, counted
        // from row 0 across the files.
        const bool extended = ms % 11 == 0;
        char idText[16];
        std::snprintf(idText, sizeof idText, "%X", extended ? id | 0x18DA0000 : id);
        // `lines_.size()` is the index of the row being written, since the row is added only at
        // the end of the loop body. The hour is fixed, so detailed rows must stay below index
        // 1,200,000, where the minutes would reach 60.
        const std::string time =
            ms == 0 ? "0"
            : lines_.size() >= detailedFrom
                ? FormatDetailedTime({2024, 3, 7, 9, static_cast<int>(ms / 60000),
                                      static_cast<int>(ms / 1000 % 60),
                                      static_cast<int>(ms % 1000)})
                : FormatIntervalTime(ms);
        // The written number starts again at 0 in each file, so from the second file on it can
        // differ from the row's place in the timeline.
        text += RowLine(static_cast<std::uint64_t>(i), ms % 7 == 0 ? "Send" : "Receive", time,
                        idText, ms % 17 == 0, extended, ms % 17 == 0 ? "" : "11 22 33");
        // The text ends in LF, so the search starts one character before it and finds the LF of
        // the line above; what follows is the new row with its CR CR LF.
        lines_.push_back(text.substr(text.rfind('\n', text.size() - 2) + 1));
      }
      paths.push_back((dir_ / ("part" + std::to_string(f) + ".txt")).string());
      test::WriteAll(paths.back(), text);
    }
    return paths;
  }

  static std::unique_ptr<Timeline> Open(const std::vector<std::string>& paths,
                                        Timeline::Options options) {
    auto timeline = std::make_unique<Timeline>(options);
    std::string error;
    for (const std::string& path : paths) EXPECT_TRUE(timeline->AddFile(path, error)) << error;
    timeline->Start();
    timeline->WaitIndexed();
    return timeline;
  }

  // What a whole read of the files gives for row `i`.
  RowTexts Expected(std::size_t i) const {
    std::string_view line = lines_[i];
    line.remove_suffix(1);  // LF
    // Only one of the two CRs is dropped here; the other stays on the line that SplitCaptureLine
    // gets.
    return SplitCaptureLine(line.substr(0, line.size() - 1));
  }

  fs::path dir_;
  std::vector<std::string> lines_;
};

TEST_F(TimelineTest, RowsOfEveryFileInOrderNumberedAcrossThem) {
  // Small pieces and a cache of a few blocks: rows come from every piece, blocks are read again.
  const auto paths = WriteCapture({2500, 0, 3100, 1});
  for (const int threads : {1, 2}) {
    const auto timeline = Open(paths, {std::size_t{64} << 10, threads, 20'000});
    ASSERT_EQ(timeline->RowCount(), lines_.size());
    EXPECT_TRUE(timeline->Progress().done);
    TimelineRow row;
    // Steps of 7 reach row 4095, and from there the step is 1, so the rows on both sides of a
    // multiple of 1024 are read.
    for (std::size_t i = 0; i < lines_.size(); i += (i % 1024 == 1023 ? 1 : 7)) {
      ASSERT_TRUE(timeline->Row(i, row)) << i;
      const RowTexts expected = Expected(i);
      // The number comes from the row's place, not from the file: row 2500 is written as 0 in its
      // own file. That is why the comparison below starts at column 1.
      EXPECT_EQ(row.Text(Column::Number), std::to_string(i));
      for (int c = 1; c < kColumnCount; ++c)
        ASSERT_EQ(row.Texts()[c], expected[c]) << i << " " << c;
    }
    EXPECT_FALSE(timeline->Row(lines_.size(), row));
    const std::vector<TimelineFile> files = timeline->Files();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[2].firstRow, 2500u);
    EXPECT_EQ(files[2].rows, 3100u);
    // 2500 + 0 + 3100: the empty file adds no rows but keeps its entry in the list.
    EXPECT_EQ(files[3].firstRow, 5600u);

    // Straight through, from the middle of a block in the middle of the second file.
    std::uint64_t next = 3000;
    const std::atomic<bool> stop{false};
    EXPECT_TRUE(timeline->Scan(3000, 5000, stop, [&](std::uint64_t r, const RowTexts& texts) {
      // The counter catches a row that is skipped, repeated or out of order, and its final 5000
      // shows that the end of the range is excluded.
      EXPECT_EQ(r, next++);
      EXPECT_EQ(texts[static_cast<int>(Column::CanId)], Expected(r)[3]);
      return true;
    }));
    EXPECT_EQ(next, 5000u);
  }
}

TEST_F(TimelineTest, CountsByIdentifierAndFindsTimes) {
  const auto paths = WriteCapture({3000, 2000}, 3000);
  const auto timeline = Open(paths, {std::size_t{1} << 20, 2, 30'000});
  std::unordered_map<std::uint32_t, std::uint64_t> expected;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const RowKey key = KeyOfRow(Expected(i));
    if (key.frame) ++expected[key.value];
  }
  EXPECT_EQ(timeline->IdCounts(), expected);

  // Interval rows are 3 ms apart, with a detailed stamp now and then that sorts after them all.
  // The second file shows detailed times; rows of the other kind of stamp are passed over.
  const std::int64_t detailed = Timeline::TimeOfStamp("2024.3.7.9.0.12.3")->ns;
  // The answer is the first row at or after the time among rows of the same kind of stamp. 4 ms
  // lies between row 1 (3 ms) and row 2 (6 ms) and gives 2; 7499 ms gives row 2500 (7500 ms). With
  // the flag true only detailed rows count, so time 0 gives 3000, the first of them.
  const struct {
    Timeline::Time time;
    std::uint64_t row;
  } cases[] = {{{0, false}, 0},
               {{3'000'000, false}, 1},
               {{4'000'000, false}, 2},
               {{7'499'000'000, false}, 2500},
               {{8'997'000'000, false}, 2999},
               {{9'000'000'000, false}, 4999},  // after the last row of its kind: the last row
               {{detailed - 1, true}, 4001},    // 09:00:12.003
               {{detailed, true}, 4001},
               {{detailed + 1, true}, 4002},
               {{0, true}, 3000}};
  for (const auto& c : cases) EXPECT_EQ(timeline->RowAtTime(c.time), c.row) << c.time.ns;
}

TEST_F(TimelineTest, SelectionPicksWhatTheFilterShows) {
  const auto paths = WriteCapture({2100, 1900, 77});
  const auto timeline = Open(paths, {std::size_t{1} << 20, 2, 16'000});
  FilterError error;
  const auto filter = DisplayFilter::Parse("100-130,!120", DirectionChoice::Receive, error);
  ASSERT_TRUE(filter);
  TimelineSelection selection(*timeline, TimelineSelection::ShownBy(*filter));
  selection.Start();
  selection.Wait();
  ASSERT_TRUE(selection.Complete());
  std::vector<std::uint64_t> expected;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (filter->Passes(KeyOfRow(Expected(i)))) expected.push_back(i);
  }
  ASSERT_EQ(selection.Count(), expected.size());
  // Keeps the comparison from passing on an empty or tiny selection, and makes sure that position
  // 40 used below exists.
  ASSERT_GT(expected.size(), 100u);
  for (std::size_t n = 0; n < expected.size(); ++n) ASSERT_EQ(selection.Nth(n), expected[n]) << n;
  EXPECT_FALSE(selection.Nth(expected.size()));
  // The reverse of Nth: a picked row gives its own position, and a row just after it gives the
  // next position whether or not that row is picked itself. Past the last pick there is no
  // position.
  EXPECT_EQ(selection.PositionAtOrAfter(expected[40]), 40u);
  EXPECT_EQ(selection.PositionAtOrAfter(expected[40] + 1), 41u);
  EXPECT_FALSE(selection.PositionAtOrAfter(expected.back() + 1));

  const std::atomic<bool> stop{false};
  const auto isSend = TimelineSelection::Matching(Column::Direction, "Send", {});
  // Both searches start just after a Send, rows 0 and 2100, so they must go on to the next
  // multiple of 7.
  EXPECT_EQ(FindNextRow(*timeline, 1, isSend, stop), 7u);  // every 7th row from 0
  EXPECT_EQ(FindNextRow(*timeline, 2101, isSend, stop), 2107u);
  EXPECT_FALSE(FindNextRow(
      *timeline, 0, [](std::string_view) { return false; }, stop));
}

// The quick reading of a line's fields agrees with the table's filter on rows any file may hold.
TEST_F(TimelineTest, FiltersAgreeWithTheTableOnOddRows) {
  std::string text = kLine1 + kLine2;
  const std::string odd[] = {
      RowLine(0, "Receive", "0", "100", false, false, "11 22 3"),  // data not a frame's
      RowLine(1, "Receive", "0.001", "100", false, false, "11 22 33"),
      RowLine(2, "Receive", "0.002", "100", false, false, "11 22 33 44"),  // length 3, four bytes
      RowLine(3, "Receiver", "0.003", "100", false, false, "11"),
      RowLine(4, "Send", "0.004", "800", false, false, "11"),  // above 7FF
      RowLine(5, "Send", "0.005", "1FFFFFFF", false, true, "11"),
      RowLine(6, "Send", "0.006", "123456789", false, true, "11"),
      RowLine(7, "Send", "0.007", "100", true, false, ""),
      "8       Receive                     0.008                       100             Data Frame",
      "9       Receive",
      ""};
  // The bare strings get their line ending here. The last one is empty and still becomes a line,
  // which the row count below includes.
  for (const std::string& line : odd) text += line.ends_with('\n') ? line : line + "\r\r\n";
  const std::string path = (dir_ / "odd.txt").string();
  test::WriteAll(path, text);
  const auto timeline = Open({path}, {std::size_t{1} << 20, 1, 1 << 20});
  ASSERT_EQ(timeline->RowCount(), std::size(odd));
  for (const char* filterText : {"", "100", "!100", "100,!7FF", "1FFFFFFF", "0-7FF", "100:7FF"}) {
    for (const DirectionChoice direction :
         {DirectionChoice::All, DirectionChoice::Receive, DirectionChoice::Send}) {
      FilterError error;
      const auto filter = DisplayFilter::Parse(filterText, direction, error);
      ASSERT_TRUE(filter) << filterText;
      TimelineSelection selection(*timeline, TimelineSelection::ShownBy(*filter), 1);
      selection.Start();
      selection.Wait();
      TimelineRow row;
      for (std::uint64_t i = 0; i < timeline->RowCount(); ++i) {
        ASSERT_TRUE(timeline->Row(i, row));
        EXPECT_EQ(selection.Picked(i), filter->Passes(KeyOfRow(row.Texts())))
            << filterText << " " << static_cast<int>(direction) << " row " << i;
      }
    }
  }
}

TEST_F(TimelineTest, BadFilesAreRefusedOrReadSafely) {
  std::string error;
  Timeline timeline;
  const std::string candump = (dir_ / "x.log").string();
  test::WriteAll(candump, "(1.000000) can0 123#11\n");
  // A refused file leaves the timeline usable: the same object takes the long file below, and that
  // file's three rows are then all it holds.
  EXPECT_FALSE(timeline.AddFile(candump, error));
  EXPECT_NE(error.find("not a capture file"), std::string::npos) << error;
  EXPECT_FALSE(timeline.AddFile((dir_ / "missing.txt").string(), error));
  EXPECT_FALSE(timeline.AddFile(dir_.string(), error));

  // A line of 3 MB is shown cut; the rows around it are rows as ever. Without a last LF too.
  const std::string huge = (dir_ / "huge.txt").string();
  // Cutting the last row at 130 characters keeps the 128 before its data and the two of the data
  // itself, so the file ends with no CR CR LF.
  test::WriteAll(huge, kLine1 + kLine2 + RowLine(0, "Receive", "0", "1", false, false, "11") +
                           std::string(3 << 20, 'x') + "\n" +
                           RowLine(2, "Send", "1.000", "2", false, false, "22").substr(0, 130));
  ASSERT_TRUE(timeline.AddFile(huge, error)) << error;
  timeline.Start();
  timeline.WaitIndexed();
  ASSERT_EQ(timeline.RowCount(), 3u);
  TimelineRow row;
  ASSERT_TRUE(timeline.Row(1, row));
  // The first 8 characters of a line are the number column. The rest of the cut line is one
  // unbroken run and lands whole in Direction.
  EXPECT_EQ(row.Text(Column::Direction).size(), Timeline::kMaxLineBytes - 8);
  ASSERT_TRUE(timeline.Row(2, row));
  EXPECT_EQ(row.Text(Column::CanId), "2");
  EXPECT_EQ(row.Text(Column::Data), "22");

  // A file that gets shorter after it was indexed: reading it through fails, nothing else.
  fs::resize_file(huge, 400);
  const std::atomic<bool> stop{false};
  EXPECT_FALSE(timeline.Scan(0, 3, stop, [](std::uint64_t, const RowTexts&) { return true; }));
}

// A signal along the whole timeline: each column of equal time gets its lowest and highest value.
TEST_F(TimelineTest, ASignalIsReducedToColumnsOfTime) {
  std::string text = kLine1 + kLine2;
  for (int i = 0; i < 2000; ++i) {
    char data[8];
    // The byte goes up by one every ten rows and reaches 199 at row 1999, so the remainder by 256
    // does not wrap here.
    std::snprintf(data, sizeof data, "%02X 00", i / 10 % 256);
    text += RowLine(static_cast<std::uint64_t>(i), "Receive", i == 0 ? "0" : FormatIntervalTime(i),
                    i % 5 == 4 ? "101" : "100", false, false, data);
  }
  const std::string path = (dir_ / "signal.txt").string();
  test::WriteAll(path, text);
  const auto timeline = Open({path}, {std::size_t{1} << 20, 2, 20'000});
  std::vector<std::string> problems;
  // The database gives identifiers in decimal: 256 is the 100 hex of four rows in five. The factor
  // 0.5 halves the byte, so 199 reads as 99.5.
  auto database = std::make_shared<const DbcDatabase>(
      ParseDbc("BO_ 256 M: 2 X\n SG_ S : 0|8@1+ (0.5,0) [0|127.5] \"\" X\n", "one.dbc", problems));
  const auto decoder =
      std::make_shared<const DbcDecoder>(std::vector<std::shared_ptr<const DbcDatabase>>{database});
  TimelineSignal signal(*timeline, decoder, decoder->Messages()[0], 0, 10);
  signal.Start();
  signal.Wait();
  ASSERT_TRUE(signal.Done());
  const SignalColumns& columns = signal.Result();
  EXPECT_EQ(columns.samples, 1600u);  // the 101 rows are another message
  // Row 1999 is a 101 row, yet its time is the end of the range: the columns span the whole
  // timeline, not just the rows that carry the signal.
  EXPECT_EQ(columns.last.ns, 1'999'000'000);
  for (int c = 0; c < 10; ++c) {
    // Rows 200c to 200c+199 carry 20c to 20c+19, halved; row 200c+199 (a 101) carries none.
    EXPECT_EQ(columns.low[c], 10.0 * c) << c;
    // For c = 3, rows 600 to 799 carry 60 to 79, so the column runs from 30 to 39.5. The top value
    // is held by rows 790 to 799, so losing 794 and 799 to the other message does not lower it.
    EXPECT_EQ(columns.high[c], 10.0 * c + 9.5) << c;
  }
}

}  // namespace
}  // namespace tarv
