#include "traffic/frame_bits.h"

#include <array>

namespace tarv {
namespace {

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

// The frame goes through the CRC and the stuffing in chunks of up to eight bits, each a table
// lookup: for each chunk width, the CRC-15 of the chunk from a zero register, and for each
// stuffing state the stuff bits the chunk needs and the state after it.
struct Tables {
  std::array<std::array<std::uint16_t, 256>, 9> crc{};
  std::array<std::array<std::array<StuffStep, 256>, 8>, 9> stuff{};
};

constexpr Tables MakeTables() {
  Tables t;
  for (int width = 1; width <= 8; ++width) {
    for (int value = 0; value < (1 << width); ++value) {
      std::uint32_t crc = 0;
      for (int i = width - 1; i >= 0; --i) {
        const bool next = (((value >> i) & 1) ^ (crc >> 14)) & 1;
        crc = (crc << 1) & 0x7FFF;
        if (next) crc ^= 0x4599;
      }
      t.crc[width][value] = static_cast<std::uint16_t>(crc);
      for (int s = 0; s < 8; ++s) {
        int last = s / 4, run = s % 4 + 1, stuffed = 0;
        for (int i = width - 1; i >= 0; --i) stuffed += NeedsStuffBit((value >> i) & 1, last, run);
        t.stuff[width][s][value] = {static_cast<std::uint8_t>(stuffed),
                                    static_cast<std::uint8_t>(State(last, run))};
      }
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// The bits so far: their count, their CRC, their stuff bits and the stuffing state.
class Wire {
 public:
  // `width` bits of `value`, the most significant first; the CRC covers them when `crc`.
  void Put(std::uint64_t value, int width, bool crc = true) {
    while (width > 0) {
      const int chunk = width < 8 ? width : 8;
      width -= chunk;
      const auto bits = static_cast<std::uint32_t>(value >> width) & ((1u << chunk) - 1);
      if (crc) {
        crc_ = ((crc_ << chunk) & 0x7FFF) ^
               kTables.crc[chunk][((crc_ >> (15 - chunk)) ^ bits) & ((1u << chunk) - 1)];
      }
      const StuffStep step = kTables.stuff[chunk][state_][bits];
      stuffed_ += step.stuffed;
      state_ = step.state;
      size_ += static_cast<std::uint32_t>(chunk);
    }
  }
  std::uint32_t Crc() const { return crc_; }
  std::uint32_t Size() const { return size_; }
  std::uint32_t Stuffed() const { return stuffed_; }

 private:
  std::uint32_t crc_ = 0, size_ = 0, stuffed_ = 0;
  // Before SOF the bus idles recessive (1); SOF, a 0, starts the first run.
  std::uint8_t state_ = State(1, 1);
};

Wire Bits(const CanFrame& frame) {
  Wire w;
  const std::uint64_t rtr = frame.remote ? 1 : 0;
  const std::uint64_t dlc = frame.length & 0x0F;
  if (frame.extended) {
    const std::uint64_t id = frame.id & 0x1FFFFFFF;
    // SOF, ID-A, SRR, IDE, ID-B, RTR, r1, r0, DLC: 39 bits.
    w.Put((((id >> 18) << 2 | 0b11) << 18 | (id & 0x3FFFF)) << 7 | rtr << 6 | dlc, 39);
  } else {
    // SOF, ID, RTR, IDE, r0, DLC: 19 bits.
    w.Put((frame.id & 0x7FF) << 7 | rtr << 6 | dlc, 19);
  }
  if (!frame.remote) {
    for (std::uint8_t i = 0; i < frame.ShownBytes(); ++i) w.Put(frame.data[i], 8);
  }
  w.Put(w.Crc(), 15, false);
  return w;
}

}  // namespace

std::uint32_t StuffBits(const CanFrame& frame) { return Bits(frame).Stuffed(); }

std::uint32_t FrameBits(const CanFrame& frame) {
  const Wire w = Bits(frame);
  return w.Size() + w.Stuffed() + kUnstuffedTailBits;
}

}  // namespace tarv
