#include "core/row_stamp.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

// One set of limits for every reader of a row's stamp: a calendar date, second 0 to 59,
// millisecond 0 to 999, interval seconds up to 4,000,000,000.
TEST(RowStamp, OneSetOfLimits) {
  const struct {
    const char* text;
    bool read;  // with leading zeros allowed
    bool canonical;
  } cases[] = {
      {"0", true, true},
      {"12.345", true, true},
      {"4000000000.999", true, true},
      {"4000000001.000", false, false},
      {"012.345", true, false},  // what a hand-edited file may hold; recording never writes it
      {"12.34", false, false},
      {"1.-50", false, false},
      {"-1.500", false, false},
      {"2024.2.29.23.59.59.999", true, true},
      {"2023.2.29.0.0.0.0", false, false},  // no such date
      {"2024.4.31.0.0.0.0", false, false},
      {"2024.3.7.9.5.60.0", false, false},  // second 60
      {"2024.3.7.24.0.0.0", false, false},
      {"2024.3.7.9.5.2.1000", false, false},
      {"2024.13.1.0.0.0.0", false, false},
      {"2024.03.07.9.5.2.45", true, false},
      {"2024.3.7.9.5.2", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRowStamp(c.text).has_value(), c.read) << c.text;
    EXPECT_EQ(ParseRowStamp(c.text, StampDigits::Canonical).has_value(), c.canonical) << c.text;
  }
  EXPECT_EQ(ParseRowStamp("12.345")->elapsedMs, 12345u);
  EXPECT_EQ(ParseRowStamp("2024.3.7.9.5.2.45")->local, (LocalDateTime{2024, 3, 7, 9, 5, 2, 45}));
}

// A recorded row's frame and stamp come back from what is stored, with no text in between.
TEST(RowStamp, StoredRowsGiveBackWhatWentIn) {
  RowSequence rows;
  const CanFrame frame{0x18FF50E5, true, false, 12, {1, 2, 3, 4, 5, 6, 7, 8}};
  rows.AppendFrame(7, Direction::Send, TimeStamp::Interval(1500), frame);
  rows.AppendFrame(8, Direction::Receive, TimeStamp::Detailed({2024, 3, 7, 9, 5, 2, 45}),
                   CanFrame{0x7FF, false, true, 3, {}});
  const std::optional<StoredRow> first = rows.Stored(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frame, frame);
  EXPECT_EQ(first->direction, Direction::Send);
  EXPECT_EQ(first->time.kind, TimeStamp::Kind::Interval);
  EXPECT_EQ(first->time.elapsedMs, 1500u);
  EXPECT_EQ(first->number, 7u);
  const std::optional<StoredRow> second = rows.Stored(1);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->frame.remote);
  EXPECT_EQ(second->frame.length, 3);
  EXPECT_EQ(second->time.local, (LocalDateTime{2024, 3, 7, 9, 5, 2, 45}));
  // An imported row keeps its file's nanoseconds, though its text shows milliseconds.
  rows.AppendFrame(9, Direction::Receive, TimeStamp::IntervalNs(1'500'123'456), frame);
  ColumnBuffer buffer;
  EXPECT_EQ(rows.Text(2, Column::TimeStamp, buffer), "1.500");
  EXPECT_EQ(rows.Stored(2)->time.elapsedMs, 1500u);
  EXPECT_EQ(rows.Stored(2)->time.subMsNs, 123'456u);
  // A row from a file that recording would not write is kept as it is, and has no stored frame.
  RowTexts texts{"0", "Receive", "1.500", "7ff", "Data Frame", "Standard", "0", ""};
  EXPECT_FALSE(rows.Append(texts));
  EXPECT_FALSE(rows.Stored(3));
}

}  // namespace
}  // namespace tarv
