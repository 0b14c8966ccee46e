// The blank-separated fields of a log line, one at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tarv {

// The next field of `rest`, which then starts after it; empty at the end.
inline std::string_view NextField(std::string_view& rest) {
  const char* p = rest.data();
  const char* const end = p + rest.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  const char* const start = p;
  while (p < end && *p != ' ' && *p != '\t') ++p;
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
