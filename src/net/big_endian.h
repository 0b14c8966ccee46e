// Numbers in network byte order, as every byte layout of the gateway writes them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarv::net {

// The `width` bytes at `p`, most significant first (width 1 to 8).
constexpr std::uint64_t ReadBigEndian(const std::uint8_t* p, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

// The low `width` bytes of `value` at `p`, most significant first.
constexpr void WriteBigEndian(std::uint8_t* p, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) {
    p[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

constexpr std::uint32_t ReadBig32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(ReadBigEndian(p, 4));
}
constexpr void WriteBig32(std::uint8_t* p, std::uint32_t value) { WriteBigEndian(p, value, 4); }
constexpr std::uint16_t ReadBig16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(ReadBigEndian(p, 2));
}

}  // namespace tarv::net
