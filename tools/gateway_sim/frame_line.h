// One CAN frame as a text line, the form of the simulator's frame lists and of the file in
// which it records the frames it receives:
//
//   ID E|S D|R LENGTH D0 D1 D2 D3 D4 D5 D6 D7
//   18FF50E5 E D 8 01 02 03 04 05 06 07 08
//   123 S R 0 00 00 00 00 00 00 00 00
//
// The identifier (all 32 bits of the record's field), the length and the data bytes are
// hexadecimal (a record's length field goes to 15); a frame list may leave out trailing data
// bytes (they are 0) and holds comments after '#'.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/can_frame.h"

namespace tarv::sim {

std::string FormatFrameLine(const CanFrame& frame);
// Nothing for a blank or comment line; an error text for a malformed one.
struct ParsedLine {
  std::optional<CanFrame> frame;
  std::string error;
};
ParsedLine ParseFrameLine(std::string_view line);
// A line of the file of frames received: when the record arrived, in seconds of the monotonic
// clock (which steady_clock reads, in every process of the machine), then the frame's line.
//
//   5083.250117 7FF S D 8 11 22 33 44 55 66 77 88
std::string FormatReceivedLine(std::chrono::steady_clock::time_point at, const CanFrame& frame);
struct ReceivedLine {
  std::chrono::steady_clock::time_point at;
  CanFrame frame;
};
std::optional<ReceivedLine> ParseReceivedLine(std::string_view line);

// Every frame of a list text; false with a message naming the line on the first bad one.
bool ParseFrameList(std::string_view text, std::vector<CanFrame>& frames, std::string& error);

}  // namespace tarv::sim
