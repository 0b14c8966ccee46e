// What a frame of a key does to its bytes' change times, on every frame: inline, so that the
// callers' loops keep their registers.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/can_frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarv {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

namespace byte_changes {

// Milliseconds of a time, rounded down for times before zero too, without a branch: the offset
// is a whole number of milliseconds, further back than any clock goes.
constexpr std::uint64_t kMsOffset = std::uint64_t{kNsPerMs} << 42;
inline std::uint64_t MsOf(std::int64_t ns) {
  return (static_cast<std::uint64_t>(ns) + kMsOffset) / static_cast<std::uint64_t>(kNsPerMs);
}
inline std::int64_t NsOfMs(std::uint64_t ms) {
  return static_cast<std::int64_t>(ms * static_cast<std::uint64_t>(kNsPerMs) - kMsOffset);
}

// Bit b set when byte b of the first `shown` bytes differs; each such byte's time becomes
// `nowMs`. Every byte's time is kept or replaced at once, as the bytes that change are a guess
// no branch predictor wins.
inline std::uint8_t ChangeBytes(const std::array<std::uint8_t, 8>& before,
                                const std::array<std::uint8_t, 8>& after, std::uint8_t shown,
                                std::array<std::uint32_t, 8>& times, std::uint32_t nowMs) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(before.data()));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(after.data()));
  const __m128i inShown =
      _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(shown)),
                     _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  __m128i replace = _mm_andnot_si128(_mm_cmpeq_epi8(a, b), inShown);
  const auto changed = static_cast<std::uint8_t>(_mm_movemask_epi8(replace));
  replace = _mm_unpacklo_epi8(replace, replace);
  const __m128i now = _mm_set1_epi32(static_cast<int>(nowMs));
  const auto blend = [&](__m128i* t, __m128i lanes) {
    _mm_storeu_si128(
        t, _mm_or_si128(_mm_andnot_si128(lanes, _mm_loadu_si128(t)), _mm_and_si128(lanes, now)));
  };
  auto* t = reinterpret_cast<__m128i*>(times.data());
  blend(t, _mm_unpacklo_epi16(replace, replace));
  blend(t + 1, _mm_unpackhi_epi16(replace, replace));
  return changed;
#else
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, before.data(), 8);
  std::memcpy(&y, after.data(), 8);
  std::uint64_t diff = x ^ y;
  diff |= diff >> 4;
  diff |= diff >> 2;
  diff |= diff >> 1;
  diff &= 0x0101010101010101ull;  // bit 0 of each byte: that byte differs
  // Gathers bit 0 of byte k (in memory order) into bit k of the top byte.
  if constexpr (std::endian::native == std::endian::big) diff = __builtin_bswap64(diff);
  const auto changed =
      static_cast<std::uint8_t>(((diff * 0x0102040810204080ull) >> 56) & ((1u << shown) - 1));
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint32_t keep = ((changed >> i) & 1u) - 1u;  // 0 or all ones
    times[i] = (times[i] & keep) | (nowMs & ~keep);
  }
  return changed;
#endif
}

}  // namespace byte_changes
}  // namespace tarv
