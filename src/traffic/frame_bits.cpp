#include "traffic/frame_bits.h"

#include <array>

namespace tarv {
namespace {

using Bits128 = unsigned __int128;

// CRC-15 of eight more bits, from a zero register: the table that lets the CRC go a byte at a
// time.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = 0;
    for (int i = 7; i >= 0; --i) {
      const bool next = (((byte >> i) & 1) ^ (crc >> 14)) & 1;
      crc = (crc << 1) & 0x7FFF;
      if (next) crc ^= 0x4599;
    }
    table[byte] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

// The stuffing state after some bits: the last bit's value and how long its run is (1 to 4; a
// fifth equal bit is followed by a stuff bit, which starts a run of one). Eight states.
constexpr int State(int last, int run) { return last * 4 + (run - 1); }

// One more bit: true when a stuff bit must follow it.
constexpr bool NeedsStuffBit(int bit, int& last, int& run) {
  run = bit == last ? run + 1 : 1;
  last = bit;
  if (run < 5) return false;
  last ^= 1;  // the stuff bit starts the next run
  run = 1;
  return true;
}

struct StuffStep {
  std::uint8_t stuffed;
  std::uint8_t state;
};

// For each state and each byte: the stuff bits the byte's eight bits need and the state after.
constexpr std::array<std::array<StuffStep, 256>, 8> kStuffTable = [] {
  std::array<std::array<StuffStep, 256>, 8> table{};
  for (int s = 0; s < 8; ++s) {
    for (int byte = 0; byte < 256; ++byte) {
      int last = s / 4, run = s % 4 + 1, stuffed = 0;
      for (int i = 7; i >= 0; --i) stuffed += NeedsStuffBit((byte >> i) & 1, last, run) ? 1 : 0;
      table[s][byte] = {static_cast<std::uint8_t>(stuffed),
                        static_cast<std::uint8_t>(State(last, run))};
    }
  }
  return table;
}();

// The frame's bits from SOF to the end of the CRC, the first bit the most significant.
struct BitString {
  Bits128 bits = 0;
  int size = 0;
  void Put(std::uint64_t value, int width) {
    bits = (bits << width) | value;
    size += width;
  }
  // `width` bits starting `at` bits after the first.
  std::uint32_t Take(int at, int width) const {
    return static_cast<std::uint32_t>(bits >> (size - at - width)) & ((1u << width) - 1);
  }
};

std::uint32_t Crc(const BitString& s) {
  std::uint32_t crc = 0;
  int at = 0;
  for (; at + 8 <= s.size; at += 8) {
    crc = ((crc << 8) & 0x7FFF) ^ kCrcTable[((crc >> 7) ^ s.Take(at, 8)) & 0xFF];
  }
  for (; at < s.size; ++at) {
    const bool next = (s.Take(at, 1) ^ (crc >> 14)) & 1;
    crc = (crc << 1) & 0x7FFF;
    if (next) crc ^= 0x4599;
  }
  return crc;
}

std::uint32_t Stuffing(const BitString& s) {
  // The SOF bit is 0 and starts the first run.
  int state = State(0, 1);
  std::uint32_t stuffed = 0;
  int at = 1;
  for (; at + 8 <= s.size; at += 8) {
    const StuffStep step = kStuffTable[state][s.Take(at, 8)];
    stuffed += step.stuffed;
    state = step.state;
  }
  // The last bits, fewer than eight, one at a time.
  int last = state / 4, run = state % 4 + 1;
  for (; at < s.size; ++at) stuffed += NeedsStuffBit(static_cast<int>(s.Take(at, 1)), last, run);
  return stuffed;
}

BitString Bits(const CanFrame& frame) {
  BitString s;
  const std::uint32_t rtr = frame.remote ? 1 : 0;
  s.Put(0, 1);  // SOF
  if (frame.extended) {
    const std::uint32_t id = frame.id & 0x1FFFFFFF;
    s.Put(id >> 18, 11);      // ID-A
    s.Put(0b11, 2);           // SRR, IDE
    s.Put(id & 0x3FFFF, 18);  // ID-B
    s.Put(rtr << 2, 3);       // RTR, r1, r0
  } else {
    s.Put(((frame.id & 0x7FF) << 3) | (rtr << 2), 14);  // ID, RTR, IDE, r0
  }
  s.Put(frame.length & 0x0F, 4);
  if (!frame.remote) {
    for (std::uint8_t i = 0; i < frame.ShownBytes(); ++i) s.Put(frame.data[i], 8);
  }
  s.Put(Crc(s), 15);
  return s;
}

}  // namespace

std::uint32_t StuffBits(const CanFrame& frame) { return Stuffing(Bits(frame)); }

std::uint32_t FrameBits(const CanFrame& frame) {
  const BitString s = Bits(frame);
  return static_cast<std::uint32_t>(s.size) + Stuffing(s) + kUnstuffedTailBits;
}

}  // namespace tarv
