// Vector's ASCII log (.asc). Tarv writes
//   date Wed Dec 16 04:20:00.123 am 2026
//   base hex  timestamps absolute
//   internal events logged
//   Begin Triggerblock Wed Dec 16 04:20:00.123 am 2026
//      0.000000 1  123             Rx   d 2 11 22
//      0.001500 1  18FF50E5x       Tx   r 0
//   End TriggerBlock
// where the date is the first frame's local time to the millisecond and each line's time is
// seconds from that date, so readers that add the two get each frame's own time back.
// Reading takes classic CAN frame lines in hex or decimal base, with absolute or relative
// times, Rx and Tx; every other line is skipped and counted by kind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/log_frame.h"

namespace tarv {

class LogReader;
class LogWriter;
class OutputFile;
std::unique_ptr<LogReader> MakeAscReader(std::FILE* file, std::size_t readBytes);
std::unique_ptr<LogWriter> MakeAscWriter(std::unique_ptr<OutputFile> file);

// "Wed Dec 16 04:20:00.123 am 2026": the local time of `timeNs`, to the millisecond.
std::string AscDate(std::int64_t timeNs);
// The local time such a date names, in ns since the epoch; a 24-hour clock without am/pm is
// read too.
std::optional<std::int64_t> ParseAscDate(std::string_view text);

}  // namespace tarv
