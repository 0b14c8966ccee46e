// The frames the simulator sends: a counting pattern, a random one, or a fixed list.
#pragma once

#include <cstdint>
#include <vector>

#include "core/can_frame.h"

namespace tarv::sim {

enum class PatternKind { Counting, Random, List };

class FrameGenerator {
 public:
  FrameGenerator(PatternKind kind, std::uint64_t seed, std::vector<CanFrame> list = {});
  // Frame i of the stream. Counting: identifiers and data count up, every 4th frame extended,
  // every 16th remote, lengths 0 to 8 in turn. Random: all fields random within their ranges.
  // List: the list over and over.
  CanFrame Next();

 private:
  PatternKind kind_;
  std::uint64_t state_;
  std::uint64_t index_ = 0;
  std::vector<CanFrame> list_;
};

}  // namespace tarv::sim
