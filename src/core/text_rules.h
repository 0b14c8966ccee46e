// The number-reading rules every typed setting and send entry goes through.
//
// DecimalValue:   "  42abc" -> 42, "-7" -> -7, "+3" -> 3, "abc" -> 0, "" -> 0.
//                 Leading white space, an optional sign, then decimal digits up to the first
//                 other character. Saturates at the 64-bit range.
// DecimalValue32: the same, saturated at the signed 32-bit range ("99999999999" -> 2147483647).
// HexValue32:     "1A" -> 0x1A, " 0x7ff" -> 0x7FF, "-1" -> -1, "12G4" -> 0x12, "" -> 0,
//                 "FFFFFFFF" -> 0x7FFFFFFF (saturates at the signed 32-bit range).
// DataBytesValue: byte k is the hex value of the two characters starting at 3k:
//                 "11 22 33" -> 11 22 33 00 00 00 00 00; "1G" -> 01; a pair past the end -> 00.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace tarv {

// Each character's value as a hex digit of either case, or -1: one lexer for every reader of
// hex text (a lookup, as digits and letters alternate at random in data).
inline constexpr std::array<std::int8_t, 256> kHexDigitValues = [] {
  std::array<std::int8_t, 256> digits{};
  digits.fill(-1);
  for (int c = '0'; c <= '9'; ++c)
    digits[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) {
    digits[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    digits[static_cast<std::size_t>(c - 'A' + 'a')] = static_cast<std::int8_t>(c - 'A' + 10);
  }
  return digits;
}();
inline int HexDigit(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }
// A space or a tab: what separates the fields of a typed or logged line.
inline bool IsFieldBlank(char c) { return c == ' ' || c == '\t'; }

std::int64_t DecimalValue(std::string_view text);
std::int32_t DecimalValue32(std::string_view text);
std::int32_t HexValue32(std::string_view text);
std::array<std::uint8_t, 8> DataBytesValue(std::string_view text);

// Reads a whole number in `base` and nothing else ("17", "7ff"; no blanks, no sign for an
// unsigned type), as command-line options are read. False leaves `value` as it was when the
// text is empty, holds anything else, or does not fit.
template <typename T>
bool ParseWhole(std::string_view text, T& value, int base = 10) {
  T parsed{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, parsed, base);
  if (text.empty() || ec != std::errc{} || ptr != end) return false;
  value = parsed;
  return true;
}

// Reads a canonical unsigned decimal ("0", "17"; no sign, blanks or leading zeros) that fits
// in `limit`. Used where a text must round-trip exactly through a number.
bool ParseCanonicalUnsigned(std::string_view text, std::uint64_t limit, std::uint64_t& value);

}  // namespace tarv
