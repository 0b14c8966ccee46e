// The frame a row's texts name, read back by the recording rules' own words and forms.
#pragma once

#include <optional>

#include "core/can_frame.h"
#include "core/frame_record.h"
#include "core/row_sequence.h"
#include "core/row_stamp.h"

namespace tarv {

// Nothing when a text is not one a row of a frame holds: an ID type, format or direction other
// than the recording rules' words, an identifier of more than 8 hex digits or above its type's
// range, a length that is not 0 to 15, or a data frame's data that is not exactly its shown
// bytes as two hex digits each with a blank between ("11 22 33").
std::optional<CanFrame> FrameOfRow(const RowTexts& row);
std::optional<Direction> DirectionOfRow(const RowTexts& row);
// What a display filter looks at in the row, by the two above.
RowKey KeyOfRow(const RowTexts& row);
// A row's frame, direction and time on `clock`; nothing when a text is not one a capture
// file's row holds.
std::optional<FrameRecord> ParseRow(const RowTexts& row, RowClock& clock);
// Row `index` of `rows` as above: a packed row from what it stores, without making or parsing a
// text; a row kept verbatim from its texts.
std::optional<FrameRecord> ReadRow(const RowSequence& rows, std::size_t index, RowClock& clock);

}  // namespace tarv
