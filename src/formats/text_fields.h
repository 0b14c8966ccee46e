// The blank-separated fields of a log line, one at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarv {

// The first blank (space or tab) from `p` on, or `end`. Eight bytes at a time: a log's fields
// are a dozen characters, and a loop that stops at each one costs a mispredicted branch a field
// either way, but eight times fewer tests.
inline const char* FindBlank(const char* p, const char* const end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t space = word ^ (kOnes * ' '), tab = word ^ (kOnes * '\t');
    // A byte that was a blank is now zero; the lowest flagged byte is the first such one.
    const std::uint64_t zero =
        ((space - kOnes) & ~space & kHighs) | ((tab - kOnes) & ~tab & kHighs);
    if (zero != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return p + (std::countr_zero(zero) >> 3);
      } else {
        break;  // the byte loop below finds it
      }
    }
    p += 8;
  }
  while (p < end && *p != ' ' && *p != '\t') ++p;
  return p;
}

// The next field of `rest`, which then starts after it; empty at the end.
inline std::string_view NextField(std::string_view& rest) {
  const char* p = rest.data();
  const char* const end = p + rest.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  const char* const start = p;
  p = FindBlank(p, end);
  rest = std::string_view(p, static_cast<std::size_t>(end - p));
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

// Number texts written straight into a line: a million lines a second is no place for printf.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// `value` in upper-case hex, at least `digits` digits.
inline char* PutHex(char* out, std::uint32_t value, int digits) {
  int n = 1;
  while (n < 8 && (value >> (4 * n)) != 0) ++n;
  n = std::max(n, digits);
  for (int i = n - 1; i >= 0; --i) *out++ = kUpperHexDigits[(value >> (4 * i)) & 0xF];
  return out;
}

// `value` in decimal, at least `digits` digits (zeros in front).
inline char* PutDecimal(char* out, std::uint64_t value, int digits = 1) {
  char reversed[20];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (; n < digits; ++n) reversed[n] = '0';
  while (n > 0) *out++ = reversed[--n];
  return out;
}

// Nanoseconds as "SECONDS.MICROS", with a minus sign before a time before the zero.
inline char* PutSecondsMicros(char* out, std::int64_t ns) {
  if (ns < 0) *out++ = '-';
  const std::uint64_t micros =
      (ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns)) / 1000;
  out = PutDecimal(out, micros / 1'000'000);
  *out++ = '.';
  return PutDecimal(out, micros % 1'000'000, 6);
}

}  // namespace tarv
