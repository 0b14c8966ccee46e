// The bits a classic CAN data or remote frame takes on the wire, from the start-of-frame bit to
// the end of the intermission, with its stuff bits counted exactly.
//
// Stuffed part, in order: SOF (0); arbitration (11-bit: ID, RTR; 29-bit: ID-A, SRR = 1,
// IDE = 1, ID-B, RTR); control (11-bit: IDE = 0, r0 = 0, DLC; 29-bit: r1 = 0, r0 = 0, DLC);
// the data bytes (none for a remote frame, at most 8); the CRC-15 (polynomial 0x4599, initial
// 0) over everything before it. After five equal bits a stuff bit of the other value follows
// and starts the next run. Then 13 bits that are not stuffed: CRC delimiter, ACK slot, ACK
// delimiter, seven EOF bits and three of intermission. RTR is 1 for a remote frame.
#pragma once

#include <cstdint>

#include "core/can_frame.h"

namespace tarv {

inline constexpr std::uint32_t kUnstuffedTailBits = 13;

std::uint32_t FrameBits(const CanFrame& frame);
// The stuff bits alone (FrameBits less the frame's unstuffed length).
std::uint32_t StuffBits(const CanFrame& frame);

}  // namespace tarv
