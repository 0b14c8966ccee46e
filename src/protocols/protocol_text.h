// Small writers of the texts the protocol readers make.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace tarv {

// `value` with at most `decimals` decimals, trailing zeros dropped: 1726.25, 90, 39.22.
inline void AppendNumber(std::string& out, double value, int decimals) {
  char text[48];
  int n = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  if (n <= 0) return;
  if (decimals > 0) {
    while (text[n - 1] == '0') --n;
    if (text[n - 1] == '.') --n;
  }
  if (n == 2 && text[0] == '-' && text[1] == '0') n = 1, text[0] = '0';
  out.append(text, static_cast<std::size_t>(n));
}

inline void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int k = digits - 1; k >= 0; --k) out += kDigits[(value >> (4 * k)) & 0xF];
}

inline void AppendHexBytes(std::string& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) AppendHex(out, b, 2);
}

}  // namespace tarv
