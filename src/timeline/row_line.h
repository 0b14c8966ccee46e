// The fields a display filter and Frames by ID look at, read straight from a capture file's row
// line at their columns, without cutting the line into its eight texts: a scan of millions of
// rows spends most of its time there otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/frame_row.h"
#include "core/row_sequence.h"

namespace tarv {

// A word at a column, compared 16 bytes at once: either the word followed by a blank or the
// line's end (`field` 0), or a field of `field` bytes holding the word and blanks.
class WordAt {
 public:
  WordAt(std::string_view word, Column column, std::size_t field = 0);
  bool At(std::string_view line) const {
    if (fast_ && line.size() >= offset_ + 16) {
      std::uint64_t text[2];
      __builtin_memcpy(text, line.data() + offset_, 16);
      return ((text[0] ^ value_[0]) & mask_[0]) == 0 && ((text[1] ^ value_[1]) & mask_[1]) == 0;
    }
    return Slow(line);
  }

 private:
  bool Slow(std::string_view line) const;
  std::string_view word_;
  std::size_t offset_, field_;
  bool fast_ = false;
  std::uint64_t value_[2] = {}, mask_[2] = {};
};

struct RowLineWords {
  RowLineWords();
  WordAt standard, extended, data, remote, receive, send;
};

// The filter key's value (identifier with its extended and remote flags) of a row line by its ID
// type, format and identifier, without checking its length and data; nothing for a row those
// show is not a frame.
std::optional<std::uint32_t> KeyValueOfLine(std::string_view line, const RowLineWords& words);
// The key KeyOfRow gives the row, unless the row's length or data is not a frame's: then a row
// KeyOfRow takes for no frame may get a value here. Nothing when the ID type, format or
// identifier is not a frame's.
std::optional<RowKey> QuickKeyOfLine(std::string_view line, const RowLineWords& words);

}  // namespace tarv
