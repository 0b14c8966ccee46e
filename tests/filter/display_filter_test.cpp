/*
 * Parses filter texts and asks the resulting DisplayFilter about hand-made row keys, then runs
 * such a filter over a growing row sequence. A text and a direction choice become one filter, or a
 * FilterError that locates the bad term. FilteredRows takes that filter and, on each Update,
 * brings its list of passing source rows up to date with the sequence and its generation number.
 */
#include "filter/display_filter.h"

#include <gtest/gtest.h>

#include "filter/filtered_rows.h"

namespace tarv {
namespace {

// The flags share one word with the identifier, so a mask can test them: 0:80000000 rejects a key
// with kExt set, and 123:400007FF rejects one with kRtr set.
constexpr std::uint32_t kExt = RowKey::kExtendedFlag, kRtr = RowKey::kRemoteFlag;

// A key that counts as a frame of known direction. A default RowKey{} is the opposite case: it
// matches no term and passes no direction choice.
RowKey Frame(std::uint32_t value, Direction direction = Direction::Receive) {
  return {value, true, true, direction};
}

// A text that does not parse fails the test here with the parser's message, and the default filter
// lets the rest of the test run on.
DisplayFilter Parsed(std::string_view text, DirectionChoice direction = DirectionChoice::All) {
  FilterError error;
  const std::optional<DisplayFilter> filter = DisplayFilter::Parse(text, direction, error);
  EXPECT_TRUE(filter) << text << ": " << error.Message();
  return filter.value_or(DisplayFilter{});
}

struct MatchCase {
  const char* text;
  RowKey key;
  // False also stands for a text that does not parse at all, such as " , ".
  bool shown;
};

TEST(DisplayFilter, EveryFormMatchesAsWritten) {
  // How a mask case works out: under 1FFFF00 both 18FF0000 and 0CFF0001 leave 00FF0000, so they
  // match, while 18FF1234 leaves 00FF1200 and does not.
  const MatchCase cases[] = {
      {"", Frame(0x123), true},
      {" , ", Frame(0x123), false},  // not the empty text: see the error test
      {"7E0", Frame(0x7E0), true},
      {"7e0", Frame(0x7E0 | kRtr), true},   // a remote frame of the identifier too
      {"7E0", Frame(0x7E0 | kExt), false},  // the same number, extended
      {"000007E0", Frame(0x7E0 | kExt), true},
      {"000007E0", Frame(0x7E0), false},
      {"800", Frame(0x800 | kExt), true},  // above 7FF: extended
      {"7E0-7EF", Frame(0x7E8), true},
      {" 7E0-7EF ", Frame(0x7F0), false},
      {"7F0-800", Frame(0x7F5 | kExt), true},  // one bound extended makes both
      {"7F0-800", Frame(0x7F5), false},
      {"7E0-7EF, !7E8", Frame(0x7E8), false},
      {"7E0-7EF, !7E8", Frame(0x7E9), true},
      {"!7DF", Frame(0x7DF), false},
      {"!7DF", Frame(0x100), true},
      {"!700-7FF", Frame(0x750), false},
      {"100, 200", Frame(0x200), true},
      {"100, 200", Frame(0x300), false},
      // candump's masks: 8 digits add the extended flag to the identifier only.
      {"18FF0000:1FFFF00", Frame(0x18FF0034 | kExt), true},   // J1939 PGN FF00, any source
      {"18FF0000:1FFFF00", Frame(0x0CFF0001 | kExt), true},   // any priority
      {"18FF0000:1FFFF00", Frame(0x18FF1234 | kExt), false},  // PGN FF12
      {"18FF0000:1FFFF00", Frame(0x18FE0034 | kExt), false},
      {"18FF0000:9FFFF00", Frame(0x18FF1234), false},
      {"123:7FF", Frame(0x123 | kRtr), true},
      {"123:C00007FF", Frame(0x123 | kRtr), false},       // the mask names the flags
      {"40000123:C00007FF", Frame(0x123 | kRtr), false},  // 8 digits: extended flag added
      {"123:400007FF", Frame(0x123 | kRtr), false},
      {"123~7FF", Frame(0x123), false},
      {"123~7FF", Frame(0x124), true},
      {"0:80000000", Frame(0x1 | kExt), false},
      {"0~80000000", Frame(0x1 | kExt), true},
      // Rows that are not frames match no term.
      {"!7DF", RowKey{}, true},
      {"7DF", RowKey{}, false},
  };
  for (const MatchCase& c : cases) {
    FilterError error;
    const std::optional<DisplayFilter> filter =
        DisplayFilter::Parse(c.text, DirectionChoice::All, error);
    // Without a filter there is nothing to ask, so the case must be one that expects no match.
    if (!filter) {
      EXPECT_FALSE(c.shown) << c.text;
      continue;
    }
    EXPECT_EQ(filter->Passes(c.key), c.shown) << c.text << " value " << std::hex << c.key.value;
  }
}

TEST(DisplayFilter, DirectionCombinesWithTheText) {
  const DisplayFilter sent = Parsed("100", DirectionChoice::Send);
  EXPECT_TRUE(sent.Passes(Frame(0x100, Direction::Send)));
  EXPECT_FALSE(sent.Passes(Frame(0x100, Direction::Receive)));
  EXPECT_FALSE(sent.Passes(Frame(0x101, Direction::Send)));
  // An empty text with a direction still filters, so it must not count as passing everything.
  const DisplayFilter received = Parsed("", DirectionChoice::Receive);
  EXPECT_FALSE(received.PassesAll());
  EXPECT_TRUE(received.Passes(Frame(0x1)));
  EXPECT_FALSE(received.Passes(RowKey{}));  // a direction word Tarv does not know
  EXPECT_TRUE(Parsed("  ").PassesAll());
}

TEST(DisplayFilter, ErrorsNameTheTermWhereItIsAndWhy) {
  const struct {
    const char* text;
    const char* term;
    // Counted from 1 over the whole text, after the spaces before the term: in "7E0, 7G0" the bad
    // term starts at character 6. A missing last term lies one past the end, so "7E0," gives 5.
    std::size_t position;
    const char* reason;
  } cases[] = {
      {"7E0, 7G0", "7G0", 6, "\"G\" is not a hex digit"},
      {"7E0,", "", 5, "a term is missing next to a comma"},
      {"7EF-7E0", "7EF-7E0", 1, "the range ends below its start"},
      {"20000000", "20000000", 1, "\"20000000\" is above 1FFFFFFF"},
      {"123456789", "123456789", 1, "\"123456789\" has more than 8 hex digits"},
      {"!7E0:7FF", "!7E0:7FF", 1,
       "\"!\" takes an identifier or a range; write ID~MASK to exclude by mask"},
      {"7E0:", "7E0:", 1, "a hex number is missing"},
      {"1, 7E0 - 7EF", "7E0 - 7EF", 4, "\" \" is not a hex digit"},
  };
  for (const auto& c : cases) {
    FilterError error;
    EXPECT_FALSE(DisplayFilter::Parse(c.text, DirectionChoice::All, error)) << c.text;
    EXPECT_EQ(error.term, c.term);
    EXPECT_EQ(error.position, c.position) << c.text;
    EXPECT_EQ(error.reason, c.reason);
  }
  // Built by hand, so the wording of Message() is checked apart from what Parse puts in the
  // fields.
  FilterError error{"7G0", 6, "\"G\" is not a hex digit"};
  EXPECT_EQ(error.Message(),
            "Cannot read the filter term \"7G0\" at character 6: \"G\" is not a hex digit.");
}

// The eight column texts of a row as a file would give them, with time, format, length and data
// fixed because the filter does not look at them.
RowTexts Texts(const char* number, const char* direction, const char* id, const char* type) {
  return {number, direction, "0.001", id, "Data Frame", type, "1", "11"};
}

TEST(FilteredRows, GrowsWithTheRowsAndStartsAgainOnANewSequence) {
  RowSequence rows;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    rows.AppendFrame(i, i % 2 ? Direction::Send : Direction::Receive, TimeStamp::Interval(i),
                     CanFrame{i % 10, false, false, 1, {}});
  }
  FilteredRows view;
  view.SetFilter(Parsed("3, 7", DirectionChoice::Send));
  // Update returns true when the list was built from the start and false when it was merely
  // extended.
  EXPECT_TRUE(view.Update(rows, 1));
  ASSERT_EQ(view.size(), 1000u);  // 3 and 7 are odd rows: sent
  EXPECT_EQ(view.SourceRow(0), 3u);
  EXPECT_EQ(view.SourceRow(999), 4997u);
  // Rows that are not packed (texts from a file) keep their keys.
  rows.Append(Texts("x", "Send", "7", "Standard"));
  // The identifier reads 7, but "Odd" is no known identifier type, so the row has no frame key and
  // stays hidden. Just the row before it, 5000, is added to the view.
  rows.Append(Texts("5001", "Send", "7", "Odd"));
  EXPECT_FALSE(view.Update(rows, 1));
  EXPECT_EQ(view.size(), 1001u);
  EXPECT_EQ(view.SourceRow(1000), 5000u);
  // The result is a position in the view, not a source row. The first shown row from 4998 on is
  // 5000, at position 1000; from 5001 on there is none, which gives the view's size.
  EXPECT_EQ(view.ShownAtOrAfter(4998), 1000u);
  EXPECT_EQ(view.ShownAtOrAfter(5001), 1001u);

  rows.Empty();  // a swap or a reset: the log's generation changes
  rows.AppendFrame(0, Direction::Send, TimeStamp::Interval(0), CanFrame{3, false, false, 0, {}});
  EXPECT_TRUE(view.Update(rows, 2));
  EXPECT_EQ(view.size(), 1u);

  view.SetFilter(DisplayFilter{});
  // The rows and the generation are the same, but a new filter alone makes the list start again.
  EXPECT_TRUE(view.Update(rows, 2));
  EXPECT_EQ(view.size(), 1u);
  EXPECT_EQ(view.ShownAtOrAfter(7), 1u);
}

}  // namespace
}  // namespace tarv
