// A capture row as a candump log line:
//   (SECONDS.MICROS) tarv0 ID#DATA      e.g. (1.500000) tarv0 123#1122
// Standard identifiers take 3 hex digits, extended ones 8; a remote frame is ID#R. Interval
// time stamps become their seconds, detailed ones the local time as seconds since the epoch.
#pragma once

#include <optional>
#include <string>

#include "core/row_sequence.h"

namespace tarv::cli {

// Nothing when the row is not a frame (a line of some other text).
std::optional<std::string> CandumpLine(const RowTexts& row);

}  // namespace tarv::cli
