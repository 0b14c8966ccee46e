// FrameRecord: the engine's unit. One frame with its direction and time, as a reader of any
// log, the receive path or the sending path hands it on; every consumer (the table's
// sequences, the traffic views, signals, the writers, the commands) takes these, and text is
// made from them only for the table and the files.
#pragma once

#include <cstdint>
#include <optional>

#include "core/can_frame.h"
#include "core/row_sequence.h"

namespace tarv {

struct FrameRecord {
  CanFrame frame;
  Direction direction = Direction::Receive;
  // When the frame was on the bus, in nanoseconds: since the Unix epoch for a log's frames, on
  // the receive clock for the frames of a capture under way.
  std::int64_t timeNs = 0;
  // The gateway's own 32-bit millisecond stamp, when the link carries them.
  std::optional<std::uint32_t> gatewayStampMs;
  // The row's own number where it came from a file whose rows carry one.
  std::optional<std::uint64_t> rowNumber;
};

// The frame's key, as a display filter tests it.
inline RowKey KeyOfRecord(const FrameRecord& f) {
  return {f.frame.id | (f.frame.extended ? RowKey::kExtendedFlag : 0) |
              (f.frame.remote ? RowKey::kRemoteFlag : 0),
          true, true, f.direction};
}

}  // namespace tarv
