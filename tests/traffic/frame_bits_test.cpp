#include "traffic/frame_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tarv {
namespace {

// Worked by hand and by an independent script: the frame's bits as a string of 0s and 1s, stuff
// bits inserted one by one into the string.
TEST(FrameBits, WorkedFrames) {
  const struct {
    CanFrame frame;
    std::uint32_t bits, stuffed;
  } cases[] = {
      // 34 zeros from SOF to the CRC: a stuff bit after zeros 5, 10, 15, 20, 25 and 30.
      {{0x000, false, false, 0, {}}, 53, 6},
      {{0x7FF, false, false, 0, {}}, 50, 3},
      {{0x123, false, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}, 112, 1},
      {{0x000, false, false, 8, {}}, 127, 16},
      {{0x7FF, false, false, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 126, 15},
      {{0x555, false, false, 8, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}, 112, 1},
      {{0x7FF, false, true, 8, {1, 2, 3}}, 50, 3},  // a remote frame carries no data
      {{0x18FF50E5, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, 143, 12},
      {{0x00000000, true, false, 8, {}}, 150, 19},
      {{0x1FFFFFFF, true, true, 0, {}}, 74, 7},
      {{0x0CF00400, true, false, 8, {0xFF, 0xFF, 0xFF, 0x7D, 0x7D, 0xFF, 0xFF, 0xFF}}, 145, 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameBits(c.frame), c.bits) << std::hex << c.frame.id;
    EXPECT_EQ(StuffBits(c.frame), c.stuffed) << std::hex << c.frame.id;
  }
}

// The counting the long way: every bit in a string, the CRC a bit at a time, stuff bits put in.
std::uint32_t SlowFrameBits(const CanFrame& f) {
  std::string s = "0";
  const auto put = [&](std::uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  };
  if (f.extended) {
    put(f.id >> 18, 11);
    put(3, 2);
    put(f.id & 0x3FFFF, 18);
    put(f.remote, 1);
    put(0, 2);
  } else {
    put(f.id, 11);
    put(f.remote, 1);
    put(0, 2);
  }
  put(f.length, 4);
  if (!f.remote) {
    for (int i = 0; i < std::min<int>(f.length, 8); ++i) put(f.data[i], 8);
  }
  std::uint32_t crc = 0;
  for (char b : s) {
    const bool next = ((b == '1') ^ (crc >> 14)) & 1;
    crc = ((crc << 1) & 0x7FFF) ^ (next ? 0x4599 : 0);
  }
  put(crc, 15);
  std::string out;
  int run = 0;
  char last = 'x';
  for (char b : s) {
    out += b;
    run = b == last ? run + 1 : 1;
    last = b;
    if (run == 5) {
      last = b == '0' ? '1' : '0';
      out += last;
      run = 1;
    }
  }
  return static_cast<std::uint32_t>(out.size()) + 13;
}

TEST(FrameBits, AgreesWithTheLongWayOnRandomFrames) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t r = rng();
    CanFrame f;
    f.extended = (r & 1) != 0;
    f.remote = (r & 6) == 0;
    f.length = static_cast<std::uint8_t>((r >> 3) % 16);
    f.id = static_cast<std::uint32_t>(r >> 8) & (f.extended ? 0x1FFFFFFF : 0x7FF);
    // Runs of equal bits are what stuffing is about: many bytes are all zeros or all ones.
    const std::uint64_t d = rng();
    for (int b = 0; b < 8; ++b) {
      const auto kind = (d >> (8 * b)) & 3;
      f.data[b] = kind == 0 ? 0x00 : kind == 1 ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    ASSERT_EQ(FrameBits(f), SlowFrameBits(f)) << std::hex << f.id << " " << int{f.length};
  }
}

}  // namespace
}  // namespace tarv
