/*
 * Pins how typed or stored texts become numbers. The value functions are lenient: they read as far
 * as the text makes sense, return 0 when nothing does and stop at the limits of their type.
 * ParseCanonicalUnsigned is strict and refuses a text that is not written exactly as the number
 * would be.
 */
#include "core/text_rules.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(TextRules, DecimalValue) {
  const struct {
    const char* text;
    std::int64_t value;
    std::int32_t value32;
  } cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"42", 42, 42},
      {"  \t42abc", 42, 42},
      {"-7", -7, -7},
      {"+3", 3, 3},
      {"- 3", 0, 0},
      {"100000", 100000, 100000},
      {"99999999999", 99999999999, 2147483647},
      {"-99999999999", -99999999999, -2147483647 - 1},
      {"99999999999999999999999", INT64_MAX, 2147483647},
      {"-99999999999999999999999", INT64_MIN, -2147483647 - 1},
      {"0x10", 0, 0},
  };
  // Both widths read the same digits and differ in where they clamp: 99999999999 fits 64 bits but
  // becomes 2147483647 in 32.
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalValue(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(DecimalValue32(c.text), c.value32) << '"' << c.text << '"';
  }
}

TEST(TextRules, HexValue32) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"", 0},
      {"1A", 0x1A},
      {"1a", 0x1A},
      {" 0x7ff", 0x7FF},
      {"0X7FF", 0x7FF},
      {"0x", 0},
      {"0xZ", 0},
      {"12G4", 0x12},
      {"-1", -1},
      {"+10", 0x10},
      {"18FF50E5", 0x18FF50E5},
      {"7FFFFFFF", 0x7FFFFFFF},
      {"FFFFFFFF", 0x7FFFFFFF},
      {"123456789ABC", 0x7FFFFFFF},
      {"-FFFFFFFFF", -2147483647 - 1},
  };
  // FFFFFFFF clamps to 0x7FFFFFFF; it does not wrap to -1.
  for (const auto& c : cases) EXPECT_EQ(HexValue32(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextRules, DataBytesValue) {
  using Bytes = std::array<std::uint8_t, 8>;
  const struct {
    const char* text;
    Bytes bytes;
  } cases[] = {
      {"", {}},
      {"11 22 33", {0x11, 0x22, 0x33}},
      {"01 02 03 04 05 06 07 08", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"01 02 03 04 05 06 07 08 09", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"1G 2", {0x01, 0x02}},
      {"ZZ ff", {0x00, 0xFF}},
      {"112233", {0x11, 0x23}},  // pairs start at characters 0, 3, 6
  };
  // In 112233 the pair at 0 gives 0x11, the one at 3 gives 0x23, and position 6 is past the end.
  for (const auto& c : cases) {
    EXPECT_EQ(DataBytesValue(c.text), c.bytes) << '"' << c.text << '"';
  }
}

TEST(TextRules, ParseCanonicalUnsigned) {
  // Starts at a value other than 0, so the first check shows that the result was written.
  std::uint64_t v = 99;
  EXPECT_TRUE(ParseCanonicalUnsigned("0", 10, v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(ParseCanonicalUnsigned("4294967295", UINT32_MAX, v));
  EXPECT_EQ(v, 4294967295u);
  for (const char* bad : {"", "01", "-1", "+1", " 1", "1 ", "4294967296", "1a"}) {
    EXPECT_FALSE(ParseCanonicalUnsigned(bad, UINT32_MAX, v)) << bad;
  }
}

}  // namespace
}  // namespace tarv
