#include "traffic/frame_bits.h"

#include <array>

namespace tarv {
namespace {

constexpr std::uint32_t CrcStep(std::uint32_t crc, std::uint32_t bit) {
  const bool next = ((bit ^ (crc >> 14)) & 1) != 0;
  crc = (crc << 1) & 0x7FFF;
  return next ? crc ^ 0x4599 : crc;
}

// The CRC-15 is linear and starts from zero, so that zeros in front leave it unchanged: the
// CRC of the bits before it is that of its bytes, each on its own at its place, XORed.
// kCrc[k][b]: the CRC of byte b followed by 8k zero bits.
constexpr int kCrcBytes = 13;  // 39 bits of arbitration and control, and 64 of data
using CrcTables = std::array<std::array<std::uint16_t, 256>, kCrcBytes>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = 0;
    for (int i = 7; i >= 0; --i) crc = CrcStep(crc, (b >> i) & 1);
    t[0][b] = static_cast<std::uint16_t>(crc);
    for (int k = 1; k < kCrcBytes; ++k) {
      for (int i = 0; i < 8; ++i) crc = CrcStep(crc, 0);
      t[k][b] = static_cast<std::uint16_t>(crc);
    }
  }
  return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

// The stuffing state after some bits: the last bit's value and how long its run is (1 to 4; a
// fifth equal bit is followed by a stuff bit, which starts a run of one). Eight states.
constexpr int State(int last, int run) { return last * 4 + (run - 1); }

// kStuff[width][bits]: what `width` bits do from each of the eight states, one byte per state
// (byte k for state k): the state after them times 8, plus the stuff bits they need. A chunk's
// word is fetched before the state it starts from is known, and the state then picks its byte
// with a shift: the chain from chunk to chunk is a few instructions, not a lookup.
using StuffTables = std::array<std::array<std::uint64_t, 256>, 9>;

constexpr StuffTables MakeStuffTables() {
  StuffTables t{};
  for (int width = 1; width <= 8; ++width) {
    for (int value = 0; value < (1 << width); ++value) {
      std::uint64_t word = 0;
      for (int state = 0; state < 8; ++state) {
        int last = state / 4, run = state % 4 + 1, stuffed = 0;
        for (int i = width - 1; i >= 0; --i) {
          const int bit = (value >> i) & 1;
          run = bit == last ? run + 1 : 1;
          last = bit;
          if (run == 5) {  // the stuff bit, of the other value, starts the next run
            ++stuffed;
            last ^= 1;
            run = 1;
          }
        }
        word |= static_cast<std::uint64_t>(State(last, run) * 8 + stuffed) << (8 * state);
      }
      t[width][value] = word;
    }
  }
  return t;
}

constexpr StuffTables kStuff = MakeStuffTables();

// The stuffing of a frame's bits, chunk after chunk, from the stuffing state of the bits before.
class Stuffing {
 public:
  // `width` bits (1 to 8) of `bits`, the most significant first.
  void Put(std::uint32_t bits, int width) {
    step_ = static_cast<std::uint8_t>(kStuff[width][bits] >> (step_ & 0x38));
    stuffed_ += step_ & 7;
  }
  std::uint32_t Stuffed() const { return stuffed_; }

 private:
  // Before SOF the bus idles recessive (1); SOF, a 0, starts the first run.
  std::uint32_t step_ = State(1, 1) * 8;
  std::uint32_t stuffed_ = 0;
};

struct Wire {
  std::uint32_t size, stuffed;
};

Wire Bits(const CanFrame& frame) {
  const std::uint32_t rtr = frame.remote ? 1 : 0;
  const std::uint32_t dlc = frame.length & 0x0F;
  const std::uint32_t bytes = frame.remote ? 0 : frame.ShownBytes();
  // The CRC's part of each data byte, the last one at place 0, and of the arbitration and
  // control bits before them, a byte at a time from their end.
  std::uint32_t crc = 0;
  for (std::uint32_t i = 0; i < bytes; ++i) crc ^= kCrc[bytes - 1 - i][frame.data[i]];
  Stuffing stuffing;
  std::uint32_t size;
  if (frame.extended) {
    const std::uint64_t id = frame.id & 0x1FFFFFFF;
    // SOF, ID-A, SRR, IDE, ID-B, RTR, r1, r0, DLC: 39 bits.
    const std::uint64_t head =
        (((id >> 18) << 2 | 0b11) << 18 | (id & 0x3FFFF)) << 7 | rtr << 6 | dlc;
    for (std::uint32_t k = 0; k < 5; ++k) crc ^= kCrc[bytes + k][(head >> (8 * k)) & 0xFF];
    stuffing.Put(static_cast<std::uint32_t>(head >> 31), 8);
    stuffing.Put(static_cast<std::uint32_t>(head >> 23) & 0xFF, 8);
    stuffing.Put(static_cast<std::uint32_t>(head >> 15) & 0xFF, 8);
    stuffing.Put(static_cast<std::uint32_t>(head >> 7) & 0xFF, 8);
    stuffing.Put(static_cast<std::uint32_t>(head) & 0x7F, 7);
    size = 39;
  } else {
    // SOF, ID, RTR, IDE, r0, DLC: 19 bits.
    const std::uint32_t head = (frame.id & 0x7FF) << 7 | rtr << 6 | dlc;
    for (std::uint32_t k = 0; k < 3; ++k) crc ^= kCrc[bytes + k][(head >> (8 * k)) & 0xFF];
    stuffing.Put(head >> 11, 8);
    stuffing.Put((head >> 3) & 0xFF, 8);
    stuffing.Put(head & 0x7, 3);
    size = 19;
  }
  for (std::uint32_t i = 0; i < bytes; ++i) stuffing.Put(frame.data[i], 8);
  stuffing.Put(crc >> 7, 8);
  stuffing.Put(crc & 0x7F, 7);
  return {size + 8 * bytes + 15, stuffing.Stuffed()};
}

}  // namespace

std::uint32_t StuffBits(const CanFrame& frame) { return Bits(frame).stuffed; }

std::uint32_t FrameBits(const CanFrame& frame) {
  const Wire w = Bits(frame);
  return w.size + w.stuffed + kUnstuffedTailBits;
}

}  // namespace tarv
