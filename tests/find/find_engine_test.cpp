/*
 * Runs searches over a MonitorLog and checks which rows are reported and how each search ends.
 * RunSearch calls back for each row found and returns a SearchEnd, which says where a next search
 * should start, whether the stop flag ended it, or whether the rows left the table. The callback
 * may change the log in the middle of a search, and several tests rely on that. The last tests
 * cover the settings that choose the column and the export of found rows.
 */
#include "find/find_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "find/find_export.h"
#include "support/fakes.h"

namespace tarv {
namespace {

class FindTest : public ::testing::Test {
 protected:
  // The length comes from the data, which must fit the eight bytes of a frame. Rows are numbered
  // from 0 in the order they are added.
  void Add(std::uint32_t id, bool extended = false, bool remote = false,
           std::vector<std::uint8_t> data = {}) {
    CanFrame frame{id, extended, remote, static_cast<std::uint8_t>(data.size()), {}};
    std::copy(data.begin(), data.end(), frame.data.begin());
    log.Lock().AppendFrame(Direction::Receive, TimeStamp::Interval(1), frame);
  }
  // Gives the numbers of the found rows as texts. A caller that also needs to know how the search
  // ended passes `end`.
  std::vector<std::string> Find(const std::string& content, Column column,
                                FindMethod method = FindMethod::All, std::uint32_t from = 0,
                                SearchEnd* end = nullptr, DisplayFilter shown = {}) {
    std::vector<std::string> numbers;
    const SearchEnd e = RunSearch(log, {content, column, method, from, shown}, stop,
                                  [&](FrameRow row) { numbers.push_back(row.number); });
    if (end) *end = e;
    return numbers;
  }

  MonitorLog log;
  std::atomic<bool> stop{false};
};

using Rows = std::vector<std::string>;

// With a display filter on, Find looks only at the rows the table shows.
TEST_F(FindTest, KeepsToTheShownRows) {
  for (std::uint32_t id : {0x100u, 0x200u, 0x100u, 0x300u, 0x100u}) Add(id, false, false, {7});
  FilterError error;
  const DisplayFilter shown =
      DisplayFilter::Parse("!100", DirectionChoice::All, error).value_or(DisplayFilter{});
  // Rows 0, 2 and 4 have the hidden identifier 100, which leaves 1 and 3 although all five hold
  // the same data.
  EXPECT_EQ(Find("07", Column::Data, FindMethod::All, 0, nullptr, shown), (Rows{"1", "3"}));
  SearchEnd end;
  EXPECT_EQ(Find("07", Column::Data, FindMethod::Next, 2, &end, shown), Rows{"3"});
  // One past the hit at row 3, so a repeated search does not find the same row again.
  EXPECT_EQ(end.nextAt, 4u);
  EXPECT_EQ(Find("100", Column::CanId, FindMethod::All, 0, nullptr, shown), Rows{});
}

// The content must equal the column's whole text, including case, leading zeros and spaces: "01"
// does not find "01 02", and "1ab" does not find "1AB".
TEST_F(FindTest, WholeTextMatchesOnTheChosenColumnOnly) {
  Add(0x1AB);
  Add(0x123, true, false, {0, 0, 0, 0, 0, 0, 0, 0});
  Add(0x124, false, true, {1, 2});
  const struct {
    const char* content;
    Column column;
    Rows rows;
  } cases[] = {
      {"1AB", Column::CanId, {"0"}},
      {"1ab", Column::CanId, {}},
      {"01AB", Column::CanId, {}},
      {"0x1AB", Column::CanId, {}},
      {"1AB ", Column::CanId, {}},
      {"00 00 00 00 00 00 00 00", Column::Data, {"1"}},
      {"01", Column::Data, {}},
      {"01 02", Column::Data, {"2"}},
      {"Data Frame", Column::Format, {"0", "1"}},
      {"data frame", Column::Format, {}},
      {"Extended", Column::IdType, {"1"}},
      {"Extended", Column::Format, {}},
      {"Remote Frame", Column::Format, {"2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.content, c.column), c.rows) << c.content;
}

TEST_F(FindTest, FindNextStepsAndDoesNotWrap) {
  for (std::uint32_t i = 0; i < 15; ++i) Add(i == 4 || i == 9 || i == 12 ? 0x7FF : i);
  // Each search starts where the one before it said to go on: 0, then 5, 10 and 13. From 13 on
  // there is no match left.
  std::uint32_t at = 0;
  for (const char* expected : {"4", "9", "12"}) {
    SearchEnd end;
    EXPECT_EQ(Find("7FF", Column::CanId, FindMethod::Next, at, &end), Rows{expected});
    // Checked before the value is read, since a search without a hit leaves it empty.
    ASSERT_TRUE(end.nextAt);
    at = *end.nextAt;
  }
  SearchEnd end;
  EXPECT_TRUE(Find("7FF", Column::CanId, FindMethod::Next, at, &end).empty());
  EXPECT_FALSE(end.nextAt);  // the position stays where it was
  EXPECT_TRUE(Find("7FF", Column::CanId, FindMethod::Next, 99).empty());
}

TEST_F(FindTest, RowsRecordedDuringTheSearchAreLeftOut) {
  for (int i = 0; i < 1000; ++i) Add(0x100);
  int found = 0;
  RunSearch(log, {"100", Column::CanId, FindMethod::All, 0, {}}, stop, [&](FrameRow) {
    ++found;
    // Each hit adds another matching row, so a search that followed the growing log would never
    // finish. The end is fixed when the search starts: 1000 hits, 2000 rows afterwards.
    Add(0x100);  // a capture goes on meanwhile
  });
  EXPECT_EQ(found, 1000);
  EXPECT_EQ(log.RowCount(), 2000u);
}

TEST_F(FindTest, StopKeepsTheRowsFound) {
  for (int i = 0; i < 5000; ++i) Add(0x100);
  int found = 0;
  const SearchEnd end =
      RunSearch(log, {"100", Column::CanId, FindMethod::All, 0, {}}, stop, [&](FrameRow) {
        if (++found == 300) stop = true;
      });
  EXPECT_TRUE(end.stopped);
  // The flag need not take effect at the very next row, so the test asks for at least 300 hits and
  // fewer than all.
  EXPECT_GE(found, 300);
  EXPECT_LT(found, 5000);
}

TEST_F(FindTest, ASequenceThatLeavesTheTableEndsTheSearch) {
  for (int i = 0; i < 5000; ++i) Add(0x100);
  int found = 0;
  const SearchEnd end =
      RunSearch(log, {"100", Column::CanId, FindMethod::All, 0, {}}, stop, [&](FrameRow) {
        // Called from inside the search, so the rows vanish while it is still under way. This must
        // be told apart from a stop by the user.
        if (++found == 10) log.Reset();  // as a swap at the limit
      });
  EXPECT_FALSE(end.stopped);
  EXPECT_TRUE(end.sequenceGone);  // what was found belongs to rows the table no longer has
  EXPECT_LT(found, 5000);
}

TEST_F(FindTest, EmptyTableEndsAtOnce) {
  SearchEnd end;
  EXPECT_TRUE(Find("00 00 00 00 00 00 00 00", Column::Data, FindMethod::All, 0, &end).empty());
  EXPECT_FALSE(end.stopped);
}

TEST(FindSettings, DefaultsAndColumn) {
  FindSettings settings;
  EXPECT_EQ(settings.SearchColumn(), Column::Data);
  EXPECT_EQ(settings.method, FindMethod::All);
  EXPECT_EQ(settings.suggestions.size(), 5u);
  // Data is the default choice; with it cleared and nothing else chosen there is no column to
  // search.
  settings.byData = 0;
  EXPECT_FALSE(settings.SearchColumn());
  settings.byIdType = 1;
  EXPECT_EQ(settings.SearchColumn(), Column::IdType);
}

TEST(FindExport, ColumnZeroIsTheRowsNumber) {
  test::FakeUser user;
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "found.txt").string();
  RowSequence found;
  for (const char* number : {"4", "9"}) {
    FrameRow row;
    // Numbers that differ from the positions 0 and 1 show that the export writes each row's own
    // number.
    row.number = number;
    found.Append(row);
  }
  FoundRows rows;
  rows.Append(std::move(found));
  // Answers to the save dialog, used in order: an empty path for a cancelled dialog, a path that
  // works, and one in a folder that does not exist.
  user.saveFiles = {"", path, "/nonexistent-folder/found.txt"};
  ExportFindResults(rows, "1.2.3.4", user);  // cancelled
  EXPECT_TRUE(user.Messages().empty());
  ExportFindResults(rows, "1.2.3.4", user);
  EXPECT_EQ(user.Messages().back(), "Successfully Saved!");
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // The first two lines are the file's heading, so the third read gives the first row.
  std::getline(in, line);
  std::getline(in, line);
  std::getline(in, line);
  // The number is padded to the eight characters of its column.
  EXPECT_TRUE(line.starts_with("4       ")) << line;
  std::getline(in, line);
  EXPECT_TRUE(line.starts_with("9       ")) << line;
  ExportFindResults(rows, "1.2.3.4", user);
  EXPECT_TRUE(user.Messages().back().starts_with("Could not create the file:"));
}

}  // namespace
}  // namespace tarv
