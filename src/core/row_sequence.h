// RowSequence: one sequence of monitor rows, stored packed.
//
// A recorded row is kept as the values its texts are made from (24 bytes: identifier, flags,
// data bytes, time value, number) and formatted when asked, which gives exactly the texts
// the recording rules produce. A row from outside (a capture file) is kept the same way when
// every one of its texts reads back identically from such values, and otherwise verbatim in
// the sequence's text arena. Either way a text request is constant time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/can_frame.h"
#include "core/frame_row.h"

namespace tarv {

// The time stamp of one row, before it becomes text.
struct TimeStamp {
  enum class Kind : std::uint8_t { Reference, Interval, Detailed };
  Kind kind = Kind::Reference;  // Reference shows "0"
  std::uint64_t elapsedMs = 0;  // Interval
  LocalDateTime local;          // Detailed
  // Interval: the nanoseconds past the millisecond, which the text does not show but a log
  // imported from a finer clock keeps for the files written from its rows.
  std::uint32_t subMsNs = 0;

  static TimeStamp ReferenceRow() { return {}; }
  static TimeStamp Interval(std::uint64_t ms) { return {Kind::Interval, ms, {}, 0}; }
  static TimeStamp IntervalNs(std::uint64_t ns) {
    return {Kind::Interval, ns / 1'000'000, {}, static_cast<std::uint32_t>(ns % 1'000'000)};
  }
  static TimeStamp Detailed(const LocalDateTime& t) { return {Kind::Detailed, 0, t, 0}; }
};

// The eight texts of a monitor row, in column order.
using RowTexts = std::array<std::string_view, kColumnCount>;

// What a display filter looks at in a row: the frame's identifier with the flags of its kind,
// as candump's filters see it, and its direction. A row whose texts are not those of a frame
// (from a file) has no value; one with another direction word has no direction.
struct RowKey {
  static constexpr std::uint32_t kExtendedFlag = 0x80000000u, kRemoteFlag = 0x40000000u;
  std::uint32_t value = 0;
  bool frame = false;
  bool directionKnown = false;
  Direction direction = Direction::Receive;
};

// What a recorded row holds, before its texts are made.
struct StoredRow {
  CanFrame frame;
  Direction direction = Direction::Receive;
  TimeStamp time;
  std::uint32_t number = 0;
};

// Room for the text of any column of a packed row.
struct ColumnBuffer {
  char text[kMaxColumnText];
};

class RowSequence {
 public:
  RowSequence();
  ~RowSequence();
  RowSequence(RowSequence&&) noexcept;
  RowSequence& operator=(RowSequence&&) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void AppendFrame(std::uint32_t number, Direction direction, const TimeStamp& time,
                   const CanFrame& frame);
  // Keeps the eight monitor members of `row`; the sending-list members are not part of a
  // monitor row.
  void Append(const FrameRow& row);
  // True when the row was packed (its texts are those recording writes; then `stored`, when
  // given, receives what it holds), false when it was kept verbatim.
  bool Append(const RowTexts& texts, StoredRow* stored = nullptr);
  // Appends a copy of row `index` of `from`, as it is stored there.
  void AppendCopy(const RowSequence& from, std::size_t index);
  // Destroys every row and releases the storage.
  void Clear();
  // Destroys every row and keeps the storage for the rows to come.
  void Empty();

  // The text of one cell. The view points into `buffer` or into the sequence and stays valid
  // until the sequence changes.
  std::string_view Text(std::size_t index, Column column, ColumnBuffer& buffer) const;
  void Text(std::size_t index, Column column, std::string& out) const;
  FrameRow Row(std::size_t index) const;
  // The frame, direction and stamp of a row as stored, read without making or parsing a text;
  // nothing for a row kept verbatim (texts from a file that recording would not write).
  std::optional<StoredRow> Stored(std::size_t index) const;
  // The keys of rows [begin, end) into `out`, which has room for them.
  void Keys(std::size_t begin, std::size_t end, RowKey* out) const;

  std::size_t MemoryBytes() const;

 private:
  struct PackedRow;
  PackedRow& Push();
  const PackedRow& At(std::size_t index) const;
  bool TryPack(const RowTexts& texts, PackedRow& packed) const;
  static void Unpack(const PackedRow& row, StoredRow& stored);

  std::vector<std::unique_ptr<PackedRow[]>> blocks_;
  std::size_t size_ = 0;
  std::string arena_;  // verbatim rows: eight (length, bytes) texts each
};

}  // namespace tarv
