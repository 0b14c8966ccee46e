// A capture row as a log frame: its frame when the row holds one valid classic CAN frame, its
// direction, and its time since the epoch. An interval stamp is seconds from `startNs` (the
// capture's start); a detailed stamp is the local date and time it names.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/log_frame.h"

namespace tarv {

// Nothing when the row is not one valid classic frame: a standard identifier above 7FF or an
// extended one above 1FFFFFFF, a length code above 15, data that is not exactly the bytes the
// length names (8 for a code of 9 to 15), a direction other than the two words, or a stamp
// that is not a time (a date that does not exist included).
std::optional<FrameRecord> LogFrameOfRow(const RowTexts& row, std::int64_t startNs);
// The same of a row as the table stores it, with no text made or read.
std::optional<FrameRecord> LogFrameOfStored(const StoredRow& row, std::int64_t startNs);

}  // namespace tarv
