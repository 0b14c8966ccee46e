/*
 * Pins the texts a frame row is shown with, and the link between a column and the row member that
 * holds its text. The formatters are called on fixed values at the edges of their ranges, while
 * the column test fills the members with distinct letters and walks the columns by index.
 */
#include "core/frame_row.h"

#include <gtest/gtest.h>

#include <set>

#include "resources/string_table.h"

namespace tarv {
namespace {

TEST(FrameRow, TextForms) {
  EXPECT_EQ(FormatCanId(0), "0");
  EXPECT_EQ(FormatCanId(0x7FF), "7FF");
  EXPECT_EQ(FormatCanId(0x18FF50E5), "18FF50E5");
  EXPECT_EQ(FormatCanId(0x1FFFFFFF), "1FFFFFFF");
  EXPECT_EQ(FormatCanId(0xFFFFFFFF), "FFFFFFFF");

  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x05};
  EXPECT_EQ(FormatDataBytes(bytes, 3), "0A FF 00");
  // Starts at the fourth byte, 0x05, which keeps its leading zero: a byte takes two digits.
  EXPECT_EQ(FormatDataBytes(bytes + 3, 1), "05");
  EXPECT_EQ(FormatDataBytes(bytes, 0), "");

  EXPECT_EQ(FormatDetailedTime({2024, 3, 7, 9, 5, 2, 45}), "2024.3.7.9.5.2.45");
  EXPECT_EQ(FormatDetailedTime({2026, 12, 31, 23, 59, 59, 999}), "2026.12.31.23.59.59.999");

  EXPECT_EQ(FormatIntervalTime(1500), "1.500");
  EXPECT_EQ(FormatIntervalTime(250), "0.250");
  EXPECT_EQ(FormatIntervalTime(0), "0.000");
  EXPECT_EQ(FormatIntervalTime(7380000), "7380.000");
  // The largest 32-bit count of milliseconds: 4294967 whole seconds and 295 left over.
  EXPECT_EQ(FormatIntervalTime(4294967295u), "4294967.295");
}

TEST(FrameRow, ColumnsMapToMembersInTableOrder) {
  FrameRow row;
  row.number = "n";
  row.direction = "d";
  row.timeText = "t";
  row.canId = "c";
  row.frameFormat = "f";
  row.idType = "i";
  row.dataLength = "l";
  row.data = "x";
  const char* expected[] = {"n", "d", "t", "c", "f", "i", "l", "x"};
  std::set<std::string_view> titles;
  for (int c = 0; c < kColumnCount; ++c) {
    const auto column = static_cast<Column>(c);
    // The letters stand in column order, so reordering the columns without the members behind them
    // fails here.
    EXPECT_EQ(ColumnText(row, column), expected[c]);
    EXPECT_GT(ColumnInfoOf(column).baseWidth, 0);
    titles.insert(StringText(ColumnInfoOf(column).title));
  }
  // Every column has a title of its own.
  EXPECT_EQ(titles.size(), static_cast<std::size_t>(kColumnCount));
  EXPECT_FALSE(titles.contains(""));
}

TEST(FrameRow, DefaultIsEmpty) {
  const FrameRow row;
  EXPECT_EQ(row, FrameRow{});
  EXPECT_TRUE(row.number.empty() && row.spare.empty() && row.timeText.empty());
  EXPECT_EQ(row.idIncrements, 0);
  EXPECT_EQ(row.dataIncrements, 0);
}

}  // namespace
}  // namespace tarv
