#include "core/row_frame.h"

#include "core/text_rules.h"
#include "resources/string_table.h"

namespace tarv {
namespace {

std::string_view TextOf(const RowTexts& row, Column column) {
  return row[static_cast<std::size_t>(column)];
}

std::optional<std::uint32_t> Hex(std::string_view text, std::uint32_t limit) {
  std::uint32_t value = 0;
  if (text.empty() || text.size() > 8 || !ParseWhole(text, value, 16) || value > limit) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Direction> DirectionOfRow(const RowTexts& row) {
  const std::string_view text = TextOf(row, Column::Direction);
  if (text == StringText(Str::Receive)) return Direction::Receive;
  if (text == StringText(Str::Send)) return Direction::Send;
  return std::nullopt;
}

std::optional<CanFrame> FrameOfRow(const RowTexts& row) {
  CanFrame frame;
  const std::string_view idType = TextOf(row, Column::IdType);
  frame.extended = idType == StringText(Str::Extended);
  if (!frame.extended && idType != StringText(Str::Standard)) return std::nullopt;
  const std::string_view format = TextOf(row, Column::Format);
  frame.remote = format == StringText(Str::RemoteFrame);
  if (!frame.remote && format != StringText(Str::DataFrame)) return std::nullopt;
  const auto id = Hex(TextOf(row, Column::CanId), frame.extended ? 0x1FFFFFFF : 0x7FF);
  std::uint8_t length = 0;
  if (!id || !ParseWhole(TextOf(row, Column::DataLength), length) || length > 15) {
    return std::nullopt;
  }
  frame.id = *id;
  frame.length = length;
  if (frame.remote) return frame;
  const std::string_view data = TextOf(row, Column::Data);
  const std::size_t bytes = frame.ShownBytes();
  if (data.size() != (bytes == 0 ? 0 : 3 * bytes - 1)) return std::nullopt;
  for (std::size_t b = 0; b < bytes; ++b) {
    const auto byte = Hex(data.substr(3 * b, 2), 0xFF);
    if (!byte || (b + 1 < bytes && data[3 * b + 2] != ' ')) {
      return std::nullopt;
    }
    frame.data[b] = static_cast<std::uint8_t>(*byte);
  }
  return frame;
}

}  // namespace tarv
