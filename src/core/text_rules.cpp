/*
 * Reads numbers out of text in two manners. The forgiving readers share ReadSigned, which stops at
 * the first character that is no digit and clamps instead of failing, while DataBytesValue goes by
 * position. ParseCanonicalUnsigned is strict and tells failure by its result.
 */
#include "core/text_rules.h"

#include <limits>

namespace tarv {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Shared by the decimal and hexadecimal readers: blanks, sign, digits, saturation.
template <typename Digit>
std::int64_t ReadSigned(std::string_view text, int base, std::int64_t lo, std::int64_t hi,
                        bool allowHexPrefix, Digit digitOf) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The prefix is skipped only with a hex digit behind it; "0x" alone reads as the digit 0 and
  // stops at the x.
  if (allowHexPrefix && i + 1 < text.size() && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
      digitOf(text[i + 2]) >= 0) {
    i += 2;
  }
  // Accumulate as a negative magnitude so the lowest value is representable.
  const std::int64_t lowest = negative ? lo : -hi;
  std::int64_t acc = 0;
  for (; i < text.size(); ++i) {
    const int d = digitOf(text[i]);
    if (d < 0 || d >= base) break;
    // Tested before multiplying, so acc cannot overflow. With lowest -2147483647 and acc
    // -214748364, a digit 7 gives the bound -214748364 and passes; an 8 gives -214748363 and
    // saturates.
    if (acc < (lowest + d) / base) {
      acc = lowest;
      continue;  // saturated; keep consuming digits
    }
    acc = acc * base - d;
  }
  return negative ? acc : -acc;
}

int DecimalDigit(char c) { return (c >= '0' && c <= '9') ? c - '0' : -1; }

}  // namespace

std::int64_t DecimalValue(std::string_view text) {
  return ReadSigned(text, 10, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max(), false, DecimalDigit);
}

std::int32_t DecimalValue32(std::string_view text) {
  return static_cast<std::int32_t>(ReadSigned(text, 10, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), false,
                                              DecimalDigit));
}

std::int32_t HexValue32(std::string_view text) {
  return static_cast<std::int32_t>(ReadSigned(text, 16, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), true,
                                              HexDigit));
}

std::array<std::uint8_t, 8> DataBytesValue(std::string_view text) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const std::size_t at = 3 * k;
    if (at >= text.size()) break;
    const int hi = HexDigit(text[at]);
    // The byte stays 0 even if the second character is a digit, and later bytes keep their
    // positions.
    if (hi < 0) continue;
    const int lo = at + 1 < text.size() ? HexDigit(text[at + 1]) : -1;
    bytes[k] = static_cast<std::uint8_t>(lo < 0 ? hi : hi * 16 + lo);
  }
  return bytes;
}

bool ParseCanonicalUnsigned(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // With limit 12, "13" has v 1 at its 3, and (12 - 3) / 10 is 0, so it fails before v grows.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Written only on success; a refused text leaves the caller's value as it was.
  value = v;
  return true;
}

}  // namespace tarv
