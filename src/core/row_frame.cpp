/*
 * Reads the column texts of a row back into a frame, a direction, a time and a filter key. The
 * parsers are strict: one text that does not fit makes the whole result empty rather than partly
 * filled. FrameOfRow and DirectionOfRow do the matching, ParseRow adds the time, and ReadRow takes
 * the short way round the texts when the row is stored packed.
 */
#include "core/row_frame.h"

#include <array>

#include "core/text_rules.h"
#include "resources/string_table.h"

namespace tarv {
namespace {

std::string_view TextOf(const RowTexts& row, Column column) {
  return row[static_cast<std::size_t>(column)];
}

// The words of the recording rules, looked up once.
struct Words {
  std::string_view receive = StringText(Str::Receive), send = StringText(Str::Send);
  std::string_view standard = StringText(Str::Standard), extended = StringText(Str::Extended);
  std::string_view data = StringText(Str::DataFrame), remote = StringText(Str::RemoteFrame);
};
const Words& TheWords() {
  static const Words words;
  return words;
}

// At most 8 digits fit the 32-bit value, so the shift loses nothing. Leading zeros pass here,
// unlike in the packing parser of RowSequence: "007" gives 7.
std::optional<std::uint32_t> Hex(std::string_view text, std::uint32_t limit) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  if (value > limit) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Direction> DirectionOfRow(const RowTexts& row) {
  const std::string_view text = TextOf(row, Column::Direction);
  if (text == TheWords().receive) return Direction::Receive;
  if (text == TheWords().send) return Direction::Send;
  return std::nullopt;
}

std::optional<CanFrame> FrameOfRow(const RowTexts& row) {
  CanFrame frame;
  const std::string_view idType = TextOf(row, Column::IdType);
  const Words& words = TheWords();
  frame.extended = idType == words.extended;
  if (!frame.extended && idType != words.standard) return std::nullopt;
  const std::string_view format = TextOf(row, Column::Format);
  frame.remote = format == words.remote;
  if (!frame.remote && format != words.data) return std::nullopt;
  // An extended identifier has 29 bits and a standard one 11, so "800" is refused as standard but
  // read as extended.
  const auto id = Hex(TextOf(row, Column::CanId), frame.extended ? 0x1FFFFFFF : 0x7FF);
  std::uint8_t length = 0;
  if (!id || !ParseWhole(TextOf(row, Column::DataLength), length) || length > 15) {
    return std::nullopt;
  }
  frame.id = *id;
  frame.length = length;
  // The data text of a remote frame is not looked at, whatever it holds.
  if (frame.remote) return frame;
  const std::string_view data = TextOf(row, Column::Data);
  const std::size_t bytes = frame.ShownBytes();
  // Three bytes need 3 * 3 - 1 = 8 characters. This check also keeps the indexes in the loop below
  // within the text.
  if (data.size() != (bytes == 0 ? 0 : 3 * bytes - 1)) return std::nullopt;
  for (std::size_t b = 0; b < bytes; ++b) {
    const int high = HexDigit(data[3 * b]), low = HexDigit(data[3 * b + 1]);
    if (high < 0 || low < 0 || (b + 1 < bytes && data[3 * b + 2] != ' ')) return std::nullopt;
    frame.data[b] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return frame;
}

std::optional<FrameRecord> ParseRow(const RowTexts& row, RowClock& clock) {
  const std::optional<Direction> direction = DirectionOfRow(row);
  const std::optional<CanFrame> frame = FrameOfRow(row);
  if (!direction || !frame) return std::nullopt;
  // The clock is asked last, so a row refused for its frame or direction never reaches it.
  const auto time = clock.TimeNs(row[static_cast<std::size_t>(Column::TimeStamp)]);
  if (!time) return std::nullopt;
  return FrameRecord{*frame, *direction, *time, {}, {}};
}

std::optional<FrameRecord> ReadRow(const RowSequence& rows, std::size_t index, RowClock& clock) {
  if (const std::optional<StoredRow> stored = rows.Stored(index)) {
    const std::optional<std::int64_t> time = clock.TimeNs(stored->time);
    if (!time) return std::nullopt;
    return FrameRecord{stored->frame, stored->direction, *time, {}, {}};
  }
  // One buffer per column: a text may be a view into its buffer, and ParseRow needs the eight
  // texts together.
  ColumnBuffer buffers[kColumnCount];
  RowTexts texts;
  for (int c = 0; c < kColumnCount; ++c) {
    texts[c] = rows.Text(index, static_cast<Column>(c), buffers[c]);
  }
  return ParseRow(texts, clock);
}

// The two halves are independent: a row whose identifier is unreadable can still have a known
// direction. The time and number texts play no part.
RowKey KeyOfRow(const RowTexts& row) {
  RowKey key;
  if (const std::optional<CanFrame> frame = FrameOfRow(row)) {
    key.frame = true;
    key.value = frame->id | (frame->extended ? RowKey::kExtendedFlag : 0) |
                (frame->remote ? RowKey::kRemoteFlag : 0);
  }
  if (const std::optional<Direction> direction = DirectionOfRow(row)) {
    key.directionKnown = true;
    key.direction = *direction;
  }
  return key;
}

}  // namespace tarv
