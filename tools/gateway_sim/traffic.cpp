/*
 * Makes the simulator's frames one at a time: each Next call builds a frame from the running
 * index, the random state or the list, or takes a protocol frame that is due. Received frames
 * matter only to the protocol pattern, whose later answers come out through Next.
 */
#include "traffic.h"
#include "net/big_endian.h"

namespace tarv::sim {

// A zero state would keep xorshift at zero for good, hence seed | 1; seeds 2 and 3 therefore give
// the same stream. An empty list would make Next divide by zero.
FrameGenerator::FrameGenerator(PatternKind kind, std::uint64_t seed, std::vector<CanFrame> list,
                               ProtocolPattern protocols)
    : kind_(kind), state_(seed | 1), list_(std::move(list)) {
  if (kind_ == PatternKind::List && list_.empty()) kind_ = PatternKind::Counting;
  if (kind_ == PatternKind::Protocols) {
    protocols_ = std::make_unique<ProtocolTraffic>(protocols.uds, protocols.j1939,
                                                   ProtocolTraffic::Clock::now());
  }
}

void FrameGenerator::Receive(const CanFrame& frame) {
  if (protocols_) protocols_->Receive(frame, ProtocolTraffic::Clock::now());
}

CanFrame FrameGenerator::Next() {
  const std::uint64_t i = index_++;
  CanFrame frame;
  switch (kind_) {
    case PatternKind::Protocols: {
      if (const std::optional<CanFrame> due = protocols_->Due(ProtocolTraffic::Clock::now())) {
        return *due;
      }
      // The kind is switched so that the nested call yields a random frame, and must be switched
      // back for the next due frame.
      kind_ = PatternKind::Random;
      frame = Next();
      kind_ = PatternKind::Protocols;
      // Standard identifiers off the diagnostic ones (7DF-7EF): 29-bit frames would read as
      // J1939 groups of no meaning.
      frame.extended = false;
      frame.id &= 0x7FF;
      // Moves 0x700 to 0x7FF down to 0x600 to 0x6FF: 0x7E8 becomes 0x6E8.
      if (frame.id >= 0x700) frame.id -= 0x100;
      break;
    }
    case PatternKind::Counting:
      frame.extended = i % 4 == 3;
      frame.remote = i % 16 == 5;
      frame.length = static_cast<std::uint8_t>(i % 9);
      frame.id = frame.extended ? static_cast<std::uint32_t>(0x18000000 + i) & 0x1FFFFFFF
                                : static_cast<std::uint32_t>(i) & 0x7FF;
      net::WriteBigEndian(frame.data.data(), i, 8);
      break;
    case PatternKind::Random: {
      state_ ^= state_ << 13;  // xorshift64
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      const std::uint64_t r = state_;
      frame.extended = (r & 1) != 0;
      // Four bits must all be zero, so about one frame in 16 is remote.
      frame.remote = (r & 0x1E) == 0;
      frame.length = static_cast<std::uint8_t>((r >> 5) % 9);
      frame.id = static_cast<std::uint32_t>(r >> 16) & (frame.extended ? 0x1FFFFFFF : 0x7FF);
      const std::uint64_t data = r * 0x9E3779B97F4A7C15ull;
      for (int b = 0; b < 8; ++b) frame.data[b] = static_cast<std::uint8_t>(data >> (8 * b));
      break;
    }
    case PatternKind::List: frame = list_[i % list_.size()]; break;
  }
  return frame;
}

}  // namespace tarv::sim
