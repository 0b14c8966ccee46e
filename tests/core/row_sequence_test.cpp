/*
 * Checks that a RowSequence gives back the texts of the rows put into it. AppendFrame stores a
 * frame with its number, direction and time, and Row makes the texts from them; Append takes
 * finished texts and has to return them unchanged even when they are not in the form recording
 * writes. Clear is checked to give the memory back.
 */
#include "core/row_sequence.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

// Builds a row from the eight monitor texts in column order and leaves the other members at their
// defaults, so whole rows can be compared.
FrameRow MonitorRow(std::string number, std::string direction, std::string time, std::string canId,
                    std::string format, std::string idType, std::string length, std::string data) {
  FrameRow row;
  row.number = std::move(number);
  row.direction = std::move(direction);
  row.timeText = std::move(time);
  row.canId = std::move(canId);
  row.frameFormat = std::move(format);
  row.idType = std::move(idType);
  row.dataLength = std::move(length);
  row.data = std::move(data);
  return row;
}

TEST(RowSequence, RecordedFrameTexts) {
  RowSequence rows;
  // The frame holds a third byte, 0x33, but its length is 2, so the expected data text stops after
  // 22.
  rows.AppendFrame(0, Direction::Receive, TimeStamp::ReferenceRow(),
                   {0x123, false, false, 2, {0x11, 0x22, 0x33}});
  rows.AppendFrame(1, Direction::Send, TimeStamp::Interval(1500),
                   {0x18FF50E5, true, true, 8, {1, 2, 3, 4, 5, 6, 7, 8}});
  rows.AppendFrame(4294967295u, Direction::Receive, TimeStamp::Detailed({2024, 3, 7, 9, 5, 2, 45}),
                   {0, false, false, 15, {0xAB, 0, 0, 0, 0, 0, 0, 0xCD}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.Row(0),
            MonitorRow("0", "Receive", "0", "123", "Data Frame", "Standard", "2", "11 22"));
  EXPECT_EQ(rows.Row(1), MonitorRow("1", "Send", "1.500", "18FF50E5", "Remote Frame", "Extended",
                                    "8", "01 02 03 04 05 06 07 08"));
  // A length field above 8 shows the 8 bytes the record carries.
  EXPECT_EQ(rows.Row(2), MonitorRow("4294967295", "Receive", "2024.3.7.9.5.2.45", "0", "Data Frame",
                                    "Standard", "15", "AB 00 00 00 00 00 00 CD"));
}

// Rows from outside come back exactly as given, whether they pack or are kept verbatim.
TEST(RowSequence, AppendedRowsReadBackVerbatim) {
  const FrameRow rows[] = {
      MonitorRow("7", "Receive", "12.345", "7FF", "Data Frame", "Standard", "0", ""),
      MonitorRow("0", "Send", "2026.12.15.10.37.4.9", "1FFFFFFF", "Remote Frame", "Extended", "3",
                 "0A FF 00"),
      MonitorRow("07", "Receive", "0", "123", "Data Frame", "Standard", "1", "05"),
      MonitorRow("1", "Receive", "1.5", "123", "Data Frame", "Standard", "1", "05"),
      MonitorRow("1", "Receive", "0", "0123", "Data Frame", "Standard", "1", "05"),
      MonitorRow("1", "Receive", "0", "7ff", "Data Frame", "Standard", "1", "05"),
      MonitorRow("1", "Receive", "0", "7FF", "Data", "Standard", "1", "05"),
      MonitorRow("1", "Receive", "0", "7FF", "Data Frame", "Standard", "2", "05"),
      MonitorRow("1", "Receive", "0", "7FF", "Data Frame", "Standard", "1", "5"),
      MonitorRow("1", "Receive", "0", "7FF", "Data Frame", "Standard", "16", ""),
      MonitorRow("", "", "", "", "", "", "", ""),
      MonitorRow("x y", std::string("a\0b", 3), "\x01\xFF", "", "", "", "", std::string(5000, 'z')),
  };
  // The first two rows have the form recording writes. Later ones break it slightly: 07 has a
  // leading zero, 1.5 lacks three decimals, 7ff is in lower case, and a length of 2 stands beside
  // one byte. Storing such a row as numbers would change its text, for example 07 to 7. The last
  // row has a zero byte inside a text, so lengths cannot come from a terminator.
  RowSequence sequence;
  for (const auto& row : rows) sequence.Append(row);
  ASSERT_EQ(sequence.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(sequence.Row(i), rows[i]) << i;
}

TEST(RowSequence, AppendKeepsOnlyMonitorMembers) {
  FrameRow row = MonitorRow("0", "Receive", "0", "1", "Data Frame", "Standard", "0", "");
  row.name = "entry";
  row.idIncrements = 1;
  RowSequence sequence;
  sequence.Append(row);
  EXPECT_TRUE(sequence.Row(0).name.empty());
  EXPECT_EQ(sequence.Row(0).idIncrements, 0);
}

TEST(RowSequence, ClearReleasesStorage) {
  RowSequence rows;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    rows.AppendFrame(i, Direction::Receive, TimeStamp::Interval(i), CanFrame{});
  }
  // Not a number, so this row needs its texts kept; Clear then has both kinds of storage to
  // release.
  rows.Append(MonitorRow("odd", "", "", "", "", "", "", ""));
  // Shows that MemoryBytes counts the rows. Without it, the small value after Clear would prove
  // nothing.
  EXPECT_GT(rows.MemoryBytes(), 10000u * 24);
  rows.Clear();
  EXPECT_EQ(rows.size(), 0u);
  EXPECT_LT(rows.MemoryBytes(), 64u);  // at most an empty string's inline buffer
}

}  // namespace
}  // namespace tarv
