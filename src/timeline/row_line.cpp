/*
 * Compares words in place at fixed columns and builds a row's filter key from what matches.
 * RowLineWords prepares the words once, KeyValueOfLine tests them and parses the identifier, and
 * QuickKeyOfLine adds the direction.
 */
#include "timeline/row_line.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "files/capture_file.h"
#include "resources/string_table.h"

namespace tarv {

namespace {

// A hex digit's value, 0xFF for any other byte: a table, since the digits of identifiers are a
// mix of numbers and letters that no branch predictor guesses.
constexpr auto kHexDigits = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    table[c] = table[c - 'a' + 'A'] = static_cast<std::uint8_t>(c - 'a' + 10);
  return table;
}();

}  // namespace

// Keeps a view of `word`, so its text must outlive this object. A four-byte word with `field` 0
// gets a mask of five bytes, which makes a longer word with the same start fail.
WordAt::WordAt(std::string_view word, Column column, std::size_t field)
    : word_(word), offset_(kColumnOffsets[static_cast<int>(column)]), field_(field) {
  char padded[16], mask[16] = {};
  std::memset(padded, ' ', sizeof padded);
  const std::size_t n = std::min<std::size_t>(word.size(), 16);
  std::memcpy(padded, word.data(), n);
  // The word and the blank after it, or the whole field of blanks after the word.
  std::memset(mask, 0xFF, field == 16 ? 16 : std::min<std::size_t>(n + 1, 16));
  std::memcpy(value_, padded, 16);
  std::memcpy(mask_, mask, 16);
  // With `field` 0 the blank must fit in the 16 bytes too, so a 16-byte word goes through Slow.
  fast_ = field == 16 ? word.size() <= 16 : word.size() < 16;
}

// Handles lines that end less than 16 bytes after the column, and words too long for the masks.
bool WordAt::Slow(std::string_view line) const {
  if (offset_ >= line.size()) return word_.empty();
  std::string_view rest = line.substr(offset_);
  if (field_ > 0) {
    rest = rest.substr(0, field_);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    return rest == word_;
  }
  return rest.substr(0, rest.find(' ')) == word_;
}

RowLineWords::RowLineWords()
    : standard(StringText(Str::Standard), Column::IdType),
      extended(StringText(Str::Extended), Column::IdType),
      data(StringText(Str::DataFrame), Column::Format, 16),
      remote(StringText(Str::RemoteFrame), Column::Format, 16),
      receive(StringText(Str::Receive), Column::Direction),
      send(StringText(Str::Send), Column::Direction) {}

std::optional<std::uint32_t> KeyValueOfLine(std::string_view line, const RowLineWords& words) {
  const bool extended = !words.standard.At(line);
  if (extended && !words.extended.At(line)) return std::nullopt;
  const bool remote = !words.data.At(line);
  if (remote && !words.remote.At(line)) return std::nullopt;
  const std::size_t idAt = kColumnOffsets[static_cast<int>(Column::CanId)];
  std::uint32_t value = 0;
  std::size_t i = idAt;
  // Reads up to nine characters, the ninth only to tell an identifier that is too long. "1A3"
  // gives 0x1, 0x1A, then 0x1A3. A line that ends before the column leaves i at idAt and is
  // refused below.
  for (; i < line.size() && i < idAt + 9 && line[i] != ' '; ++i) {
    const std::uint8_t digit = kHexDigits[static_cast<unsigned char>(line[i])];
    if (digit == 0xFF) return std::nullopt;
    value = value << 4 | digit;
  }
  if (i == idAt || i == idAt + 9) return std::nullopt;  // no digit, or more than 8
  if (value > (extended ? 0x1FFFFFFFu : 0x7FFu)) return std::nullopt;
  return value | (extended ? RowKey::kExtendedFlag : 0) | (remote ? RowKey::kRemoteFlag : 0);
}

std::optional<RowKey> QuickKeyOfLine(std::string_view line, const RowLineWords& words) {
  const std::optional<std::uint32_t> value = KeyValueOfLine(line, words);
  if (!value) return std::nullopt;
  RowKey key;
  key.value = *value;
  key.frame = true;
  // A row with neither word still gets a key, with the direction fields left as RowKey sets them.
  if (words.receive.At(line)) {
    key.directionKnown = true;
  } else if (words.send.At(line)) {
    key.directionKnown = true;
    key.direction = Direction::Send;
  }
  return key;
}

}  // namespace tarv
