// A capture row as a candump log line:
//   (SECONDS.MICROS) tarv0 ID#DATA      e.g. (1.500000) tarv0 123#1122
// Standard identifiers take 3 hex digits, extended ones 8; a remote frame is ID#R. Interval
// time stamps become their seconds, detailed ones the local time as seconds since the epoch.
#pragma once

#include <optional>
#include <string>

#include "core/row_sequence.h"

namespace tarv {

// Nothing when the row's texts are not one valid classic CAN frame: a standard identifier
// above 7FF or an extended one above 1FFFFFFF, a length above 8, data that is not exactly the
// bytes the length names, or a time stamp that is not a time (a date that does not exist
// included). Such a row is skipped, never written as a wrong frame.
std::optional<std::string> CandumpLine(const RowTexts& row);

}  // namespace tarv
