// The frames the simulator sends: a counting pattern, a random one, a fixed list, or
// diagnostics and J1939 among random frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/can_frame.h"
#include "protocol_traffic.h"

namespace tarv::sim {

enum class PatternKind { Counting, Random, List, Protocols };

struct ProtocolPattern {
  bool uds = false, j1939 = false;
};

class FrameGenerator {
 public:
  FrameGenerator(PatternKind kind, std::uint64_t seed, std::vector<CanFrame> list = {},
                 ProtocolPattern protocols = {});
  // Frame i of the stream. Counting: identifiers and data count up, every 4th frame extended,
  // every 16th remote, lengths 0 to 8 in turn. Random: all fields random within their ranges.
  // List: the list over and over. Protocols: the diagnostics and J1939 frames due, and random
  // standard frames between them, kept off the identifiers those use.
  CanFrame Next();
  // A frame the monitor sent, for the pattern to answer.
  void Receive(const CanFrame& frame);

 private:
  PatternKind kind_;
  std::uint64_t state_;
  std::uint64_t index_ = 0;
  std::vector<CanFrame> list_;
  std::unique_ptr<ProtocolTraffic> protocols_;
};

}  // namespace tarv::sim
