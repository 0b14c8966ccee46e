/*
 * Turns an integer over a power of ten into text without going through a double. It strips the
 * sign and needless zeros, works out the length of the fixed and scientific forms, and writes the
 * shorter. Refusal comes before the first write, and no terminator is added.
 */
#include "dbc/value_text.h"

#include <algorithm>
#include <charconv>

namespace tarv {

char* ShortestDecimal(char* at, std::int64_t digits, int places) {
  if (digits == 0) {
    *at = '0';
    return at + 1;
  }
  const bool negative = digits < 0;
  // Negating as unsigned also holds for the lowest 64-bit value.
  std::uint64_t m = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(digits)
                             : static_cast<std::uint64_t>(digits);
  // 1500 with 3 places becomes 15 with 1.
  for (; places > 0 && m % 10 == 0; --places) m /= 10;
  char text[20];
  const int d = static_cast<int>(std::to_chars(text, text + sizeof text, m).ptr - text);
  int significant = d;
  if (places == 0) {
    while (significant > 1 && text[significant - 1] == '0') --significant;
  }
  // Up to 15 significant digits no other decimal as short reads back as the same double
  // (DBL_DIG), so these digits are the shortest that do.
  if (significant > 15 || places > 22) return nullptr;
  const int exponent = d - 1 - places;
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // 12 with 5 places: 0.00012 and 1.2e-04 both take 7, so fixed wins; with 6 places it is 8
  // against 7, giving 1.2e-05.
  const int fixedLength = places == 0 ? d : d > places ? d + 1 : places + 2;
  const int scientificLength =
      significant + (significant > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
  if (negative) *at++ = '-';
  if (fixedLength <= scientificLength) {  // a tie is written fixed
    if (places == 0) return std::copy(text, text + d, at);
    if (d > places) {
      at = std::copy(text, text + d - places, at);
      *at++ = '.';
      return std::copy(text + d - places, text + d, at);
    }
    *at++ = '0';
    *at++ = '.';
    at = std::fill_n(at, places - d, '0');
    return std::copy(text, text + d, at);
  }
  *at++ = text[0];
  if (significant > 1) {
    *at++ = '.';
    at = std::copy(text + 1, text + significant, at);
  }
  *at++ = 'e';
  *at++ = exponent < 0 ? '-' : '+';
  if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
  *at++ = static_cast<char>('0' + magnitude / 10 % 10);
  *at++ = static_cast<char>('0' + magnitude % 10);
  return at;
}

}  // namespace tarv
