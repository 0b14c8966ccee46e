// Small writers of the texts the protocol readers make.
#pragma once

#include <charconv>
#include <cstdint>
#include <span>
#include <string>

namespace tarv {

// `value` with at most `decimals` decimals, trailing zeros dropped: 1726.25, 90, 39.22.
inline void AppendNumber(std::string& out, double value, int decimals) {
  // If the number does not fit this buffer, to_chars reports an error and nothing is appended.
  char text[48];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return;
  char* end = r.ptr;
  // Only a number with a decimal point may lose zeros; without this test 90 at 0 decimals would
  // become 9.
  if (decimals > 0) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  // A small negative value can round to nothing: -0.0004 at 3 decimals is "-0.000", cut to "-0",
  // and is written as 0.
  if (end - text == 2 && text[0] == '-' && text[1] == '0') {
    out += '0';
    return;
  }
  out.append(text, end);
}

inline constexpr char kHexDigitText[] = "0123456789ABCDEF";

// Filled from the right with leading zeros. Digits beyond `digits` are dropped from the top.
inline void AppendHex(std::string& out, std::uint32_t value, int digits) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(digits));
  for (int k = digits - 1; k >= 0; --k, value >>= 4)
    out[at + static_cast<std::size_t>(k)] = kHexDigitText[value & 0xF];
}

inline void AppendHexBytes(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* to = out.data() + at;
  for (const std::uint8_t b : bytes) {
    *to++ = kHexDigitText[b >> 4];
    *to++ = kHexDigitText[b & 0xF];
  }
}

}  // namespace tarv
