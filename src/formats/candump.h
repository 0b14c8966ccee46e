// candump's log format, one frame a line:
//   (SECONDS.MICROS) IFACE ID#DATA [T|R]     e.g. (1700000000.500000) tarv0 123#1122
// Standard identifiers take 3 hex digits, extended ones 8; a remote frame is ID#R, or ID#Rn
// with its length 1 to 8. A classic frame whose length code is 9 to 15 carries 8 bytes and may
// name its code after them: ID#1122334455667788_C (ID#R8_C for a remote frame). Tarv writes
// interface tarv0 and absolute times, as candump does, and reads any interface; a frame
// without a T or R after it was received.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/log_frame.h"

namespace tarv {

// With `keepLengthCode` a length code above 8 is written as its "_X" suffix.
std::string CandumpLine(const FrameRecord& frame, bool keepLengthCode = false);
// The line of a capture row whose interval stamps count from `startNs`; nothing when the row
// is not one valid classic CAN frame (see LogFrameOfRow).
std::optional<std::string> CandumpLine(const RowTexts& row, std::int64_t startNs = 0);

// The frame of a line; nothing with the kind of line it is when it holds no classic frame.
std::optional<FrameRecord> ParseCandumpLine(std::string_view line, const char*& skippedKind);
// The same into `out`, which is left undefined when the line is not a frame: a reader's hot
// path, without copying the record.
bool ParseCandumpLine(std::string_view line, FrameRecord& out, const char*& skippedKind);

}  // namespace tarv

namespace tarv {

class LogReader;
class LogWriter;
class OutputFile;
std::unique_ptr<LogReader> MakeCandumpReader(std::FILE* file, std::size_t readBytes);
std::unique_ptr<LogWriter> MakeCandumpWriter(std::unique_ptr<OutputFile> file,
                                             bool keepLengthCodes);

}  // namespace tarv
