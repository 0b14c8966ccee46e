/*
 * Stores monitor rows compactly and makes their texts on demand. A row whose texts have exactly
 * the form recording writes becomes a 24-byte PackedRow in fixed-size blocks; another row keeps
 * its texts in an arena, with the offset in its PackedRow. TryPack and AppendFrame encode, while
 * Unpack and Text decode, so a change to the bit layout must reach them and Keys together. Nothing
 * here takes a lock or checks an index: both are up to the caller.
 */
#include "core/row_sequence.h"

#include <algorithm>
#include <cstring>

#include "core/row_frame.h"
#include "core/row_stamp.h"
#include "core/text_rules.h"
#include "resources/string_table.h"

namespace tarv {

// word: bits 0-3 length, 4 extended, 5 remote, 6 sent, 7 verbatim, 8-9 time kind,
// 10-63 time value (interval ms, packed local time, or the verbatim row's arena offset). Kind 3
// is an interval in nanoseconds (up to 208 days), for rows of a log with a finer clock.
// A verbatim row keeps its key in the packed fields: bit 0 set when its texts are a frame's
// (canId, extended and remote then hold), bit 1 when its direction is known (sent then holds).
struct RowSequence::PackedRow {
  std::uint64_t word;
  std::uint32_t number;
  // The bare identifier, without flags; 0 in a verbatim row whose texts are not a frame's.
  std::uint32_t canId;
  // Eight bytes even though the length field goes up to 15; bytes beyond the shown ones are zero.
  std::uint8_t data[8];
};

namespace {

// A block takes 4096 * 24 = 98304 bytes. Growth adds a block and leaves the existing rows where
// they are, so nothing is copied.
constexpr std::size_t kBlockRows = 4096;
constexpr std::uint64_t kExtended = 1u << 4, kRemote = 1u << 5, kSent = 1u << 6,
                        kVerbatim = 1u << 7;
// These reuse the bits of the length field, so they mean something only once kVerbatim is known to
// be set.
constexpr std::uint64_t kVerbatimFrame = 1u << 0, kVerbatimDirection = 1u << 1;
constexpr int kKindShift = 8, kValueShift = 10;
constexpr std::uint64_t kIntervalNsKind = 3;
// A value must be below 2^54, or its top bits would be shifted out of the word.
constexpr std::uint64_t kValueLimit = std::uint64_t{1} << (64 - kValueShift);

// Local time in 52 bits: year 16, month 4, day 5, hour 5, minute 6, second 6, ms 10.
constexpr int kTimeWidths[7] = {16, 4, 5, 5, 6, 6, 10};

// Puts the year in the highest bits and the milliseconds in the lowest. Minute 5, second 2 and 45
// ms end as ((5 << 6 | 2) << 10) | 45 = 329773. The check is on bit widths, not on the calendar:
// month 13 passes, month 16 does not. On failure `packed` is left as it was.
bool PackLocal(const LocalDateTime& t, std::uint64_t& packed) {
  const int fields[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
  std::uint64_t v = 0;
  for (int i = 0; i < 7; ++i) {
    if (fields[i] < 0 || fields[i] >= (1 << kTimeWidths[i])) return false;
    v = (v << kTimeWidths[i]) | static_cast<std::uint64_t>(fields[i]);
  }
  packed = v;
  return true;
}

// Peels the fields off from the low end, so it must run in the reverse order of PackLocal: 329773
// gives 45 ms first, then second 2, then minute 5.
LocalDateTime UnpackLocal(std::uint64_t v) {
  int fields[7];
  for (int i = 6; i >= 0; --i) {
    fields[i] = static_cast<int>(v & ((1u << kTimeWidths[i]) - 1));
    v >>= kTimeWidths[i];
  }
  return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
}

std::string_view Word(Str id) {
  // The few recurring words, looked up once.
  static const std::string_view words[] = {StringText(Str::Receive),   StringText(Str::Send),
                                           StringText(Str::DataFrame), StringText(Str::RemoteFrame),
                                           StringText(Str::Standard),  StringText(Str::Extended)};
  switch (id) {
    case Str::Receive: return words[0];
    case Str::Send: return words[1];
    case Str::DataFrame: return words[2];
    case Str::RemoteFrame: return words[3];
    case Str::Standard: return words[4];
    case Str::Extended: return words[5];
    default: return StringText(id);
  }
}

// Accepts the one spelling that is written back unchanged: "0" and "7FF" pass, while "", "07FF"
// and "7ff" do not. `value` is set on success only.
bool ParseUpperHex32(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0 || (c >= 'a' && c <= 'f')) return false;  // the upper case recording writes
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  value = v;
  return true;
}

// Adds the kind and value bits to `word`, whose bits from 8 upwards must still be clear because
// they are combined with OR. An interval of 1500 ms contributes 1500 << 10 = 1536000 besides its
// kind. On failure the word is unchanged.
bool ParseTime(std::string_view text, std::uint64_t& word) {
  // Only the texts recording writes: others are kept verbatim, as the file has them.
  const std::optional<TimeStamp> stamp = ParseRowStamp(text, StampDigits::Canonical);
  if (!stamp) return false;
  std::uint64_t value = 0;
  switch (stamp->kind) {
    case TimeStamp::Kind::Reference: break;
    case TimeStamp::Kind::Interval: value = stamp->elapsedMs; break;
    case TimeStamp::Kind::Detailed:
      if (!PackLocal(stamp->local, value)) return false;
      break;
  }
  word |= std::uint64_t{static_cast<std::uint8_t>(stamp->kind)} << kKindShift;
  word |= value << kValueShift;
  return true;
}

// `count` is at most 8, the room in a packed row. On failure some bytes may already have been
// written, so the caller must discard them.
bool ParseData(std::string_view text, std::size_t count, std::uint8_t* data) {
  if (text.size() != (count == 0 ? 0 : 3 * count - 1)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t byte = 0;
    const std::string_view pair = text.substr(3 * i, 2);
    // ParseUpperHex32 refuses a leading zero, so such a pair is read from its second digit: "0A"
    // is parsed as "A" and "00" as "0", while "FF" goes in whole.
    if (pair[0] == '0' ? !ParseUpperHex32(pair.substr(1), byte) : !ParseUpperHex32(pair, byte)) {
      return false;
    }
    if (i + 1 < count && text[3 * i + 2] != ' ') return false;
    data[i] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

// The length goes in front, in the machine's own byte order, so a text may contain any character
// and needs no terminator. Text reads the same layout back.
void PutText(std::string& arena, std::string_view text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  arena.append(reinterpret_cast<const char*>(&length), sizeof length);
  arena.append(text);
}

}  // namespace

// These are defaulted here because destroying or moving the blocks needs the complete PackedRow,
// which is defined in this file.
RowSequence::RowSequence() = default;
RowSequence::~RowSequence() = default;
RowSequence::RowSequence(RowSequence&&) noexcept = default;
RowSequence& RowSequence::operator=(RowSequence&&) noexcept = default;

// Returns a slot with undefined or leftover content, so the caller must set every field. Index
// 5000 lies in block 1 at slot 904. After Empty the old blocks are filled again before a new one
// is allocated.
RowSequence::PackedRow& RowSequence::Push() {
  static_assert(sizeof(PackedRow) == 24, "a packed row is three words");
  if (size_ == blocks_.size() * kBlockRows) {
    blocks_.push_back(std::make_unique_for_overwrite<PackedRow[]>(kBlockRows));
  }
  const std::size_t index = size_++;
  return blocks_[index / kBlockRows][index % kBlockRows];
}

const RowSequence::PackedRow& RowSequence::At(std::size_t index) const {
  return blocks_[index / kBlockRows][index % kBlockRows];
}

void RowSequence::AppendFrame(std::uint32_t number, Direction direction, const TimeStamp& time,
                              const CanFrame& frame) {
  std::uint64_t value = 0;
  std::uint64_t kind = static_cast<std::uint8_t>(time.kind);
  if (time.kind == TimeStamp::Kind::Interval) value = time.elapsedMs;
  // The finer kind is used when there is a part below a millisecond and the total still fits: 1500
  // ms and 250000 ns become 1500250000. From 18014398509 ms upwards the interval is stored in
  // whole milliseconds and that part is dropped.
  if (time.kind == TimeStamp::Kind::Interval && time.subMsNs != 0 &&
      time.elapsedMs < kValueLimit / 1'000'000) {
    value = time.elapsedMs * 1'000'000 + time.subMsNs;
    kind = kIntervalNsKind;
  }
  // For a detailed stamp the test itself fills `value`, so it has to run before the word is put
  // together.
  const bool fits =
      time.kind == TimeStamp::Kind::Detailed ? PackLocal(time.local, value) : value < kValueLimit;
  if (!fits) {
    // Beyond what a clock produces; keep the texts rather than lose the row.
    char buf[kMaxColumnText];
    FrameRow row;
    row.number = std::to_string(number);
    row.direction = Word(direction == Direction::Send ? Str::Send : Str::Receive);
    row.timeText = time.kind == TimeStamp::Kind::Detailed
                       ? std::string(buf, WriteDetailedTime(buf, time.local))
                       : std::string(buf, WriteIntervalTime(buf, time.elapsedMs));
    row.canId = FormatCanId(frame.id);
    row.frameFormat = Word(frame.remote ? Str::RemoteFrame : Str::DataFrame);
    row.idType = Word(frame.extended ? Str::Extended : Str::Standard);
    row.dataLength = std::to_string(frame.length);
    row.data = FormatDataBytes(frame.data.data(), frame.ShownBytes());
    Append(row);
    return;
  }
  PackedRow& row = Push();
  // The mask keeps a length above 15 from spilling into the flag bits. An extended data frame of
  // length 8, received, has 0x18 in its low byte.
  row.word = (frame.length & 0xFu) | (frame.extended ? kExtended : 0) |
             (frame.remote ? kRemote : 0) | (direction == Direction::Send ? kSent : 0) |
             (kind << kKindShift) | (value << kValueShift);
  row.number = number;
  row.canId = frame.id;
  const std::size_t shown = frame.ShownBytes();
  std::memcpy(row.data, frame.data.data(), shown);
  // The slot may hold an earlier row's bytes, and Unpack copies all eight.
  std::memset(row.data + shown, 0, 8 - shown);
}

// Strict on purpose: a looser spelling would come back changed, as "07FF" would return as "7FF".
// When it gives false, `packed` may be partly written and must not be used.
bool RowSequence::TryPack(const RowTexts& t, PackedRow& packed) const {
  const auto text = [&t](Column c) { return t[static_cast<int>(c)]; };
  std::uint64_t word = 0, number = 0, length = 0;
  if (!ParseCanonicalUnsigned(text(Column::Number), UINT32_MAX, number)) return false;
  if (text(Column::Direction) == Word(Str::Send))
    word |= kSent;
  else if (text(Column::Direction) != Word(Str::Receive))
    return false;
  if (text(Column::Format) == Word(Str::RemoteFrame))
    word |= kRemote;
  else if (text(Column::Format) != Word(Str::DataFrame))
    return false;
  if (text(Column::IdType) == Word(Str::Extended))
    word |= kExtended;
  else if (text(Column::IdType) != Word(Str::Standard))
    return false;
  if (!ParseCanonicalUnsigned(text(Column::DataLength), 15, length)) return false;
  word |= length;
  if (!ParseUpperHex32(text(Column::CanId), packed.canId)) return false;
  if (!ParseTime(text(Column::TimeStamp), word)) return false;
  std::memset(packed.data, 0, sizeof packed.data);
  // A length of 9 to 15 is kept as the row states it, but the data text then has to show exactly 8
  // bytes.
  if (!ParseData(text(Column::Data), length < 8 ? length : 8, packed.data)) return false;
  packed.word = word;
  packed.number = static_cast<std::uint32_t>(number);
  return true;
}

// Empty for a verbatim row, whose texts need not name a frame at all; ReadRow then goes through
// the texts.
std::optional<StoredRow> RowSequence::Stored(std::size_t index) const {
  const PackedRow& row = At(index);
  if (row.word & kVerbatim) return std::nullopt;
  StoredRow s;
  Unpack(row, s);
  return s;
}

// The row must not be verbatim: its value would be an arena offset, and its low bits would not be
// a length.
void RowSequence::Unpack(const PackedRow& row, StoredRow& s) {
  const std::uint64_t word = row.word;
  s.frame.id = row.canId;
  s.frame.extended = word & kExtended;
  s.frame.remote = word & kRemote;
  s.frame.length = static_cast<std::uint8_t>(word & 0xF);
  std::memcpy(s.frame.data.data(), row.data, 8);
  s.direction = word & kSent ? Direction::Send : Direction::Receive;
  const std::uint64_t kind = (word >> kKindShift) & 3;
  const std::uint64_t value = word >> kValueShift;
  s.time = kind == kIntervalNsKind ? TimeStamp::IntervalNs(value)
           : kind == static_cast<std::uint8_t>(TimeStamp::Kind::Detailed)
               ? TimeStamp::Detailed(UnpackLocal(value))
           : kind == static_cast<std::uint8_t>(TimeStamp::Kind::Interval)
               ? TimeStamp::Interval(value)
               : TimeStamp::ReferenceRow();
  s.number = row.number;
}

// Only the eight column texts are kept; members such as name, sendTimes and the increments are not
// stored. The views point into `row`, which has to outlive just this call.
void RowSequence::Append(const FrameRow& row) {
  RowTexts texts;
  for (int c = 0; c < kColumnCount; ++c) texts[c] = ColumnText(row, static_cast<Column>(c));
  Append(texts);
}

// The texts must not be views into this sequence's own arena, because appending to it may move its
// storage. `stored` is left untouched when the row is kept verbatim.
bool RowSequence::Append(const RowTexts& texts, StoredRow* stored) {
  PackedRow packed;
  if (TryPack(texts, packed)) {
    Push() = packed;
    if (stored != nullptr) Unpack(packed, *stored);
    return true;
  }
  // Taken before the texts go in, so it points at the length of the first one.
  const std::uint64_t offset = arena_.size();
  for (std::string_view text : texts) PutText(arena_, text);
  PackedRow& verbatim = Push();
  // Clears what Push left in the slot, since the flags below are set with OR and the identifier
  // only for a frame.
  verbatim = PackedRow{};
  verbatim.word = kVerbatim | (offset << kValueShift);
  // The key is worked out once, here, so that Keys can scan verbatim rows without parsing their
  // texts.
  const RowKey key = KeyOfRow(texts);
  if (key.frame) {
    verbatim.word |= kVerbatimFrame | (key.value & RowKey::kExtendedFlag ? kExtended : 0) |
                     (key.value & RowKey::kRemoteFlag ? kRemote : 0);
    verbatim.canId = key.value & ~(RowKey::kExtendedFlag | RowKey::kRemoteFlag);
  }
  if (key.directionKnown) {
    verbatim.word |= kVerbatimDirection | (key.direction == Direction::Send ? kSent : 0);
  }
  return false;
}

// Writes end - begin keys to `out` and needs `end` to be at most the row count. It goes block by
// block: 4000 to 5000 takes 96 rows from block 0 and then 904 from block 1.
void RowSequence::Keys(std::size_t begin, std::size_t end, RowKey* out) const {
  while (begin < end) {
    const PackedRow* block = blocks_[begin / kBlockRows].get();
    const std::size_t from = begin % kBlockRows;
    const std::size_t to = std::min(kBlockRows, from + (end - begin));
    for (std::size_t i = from; i < to; ++i, ++out) {
      const std::uint64_t word = block[i].word;
      const bool verbatim = word & kVerbatim;
      out->value = block[i].canId | (word & kExtended ? RowKey::kExtendedFlag : 0) |
                   (word & kRemote ? RowKey::kRemoteFlag : 0);
      // A packed row is a frame with a known direction by construction. For a verbatim row without
      // these bits, the value or direction written here is just a default and must be ignored.
      out->frame = !verbatim || (word & kVerbatimFrame);
      out->directionKnown = !verbatim || (word & kVerbatimDirection);
      out->direction = word & kSent ? Direction::Send : Direction::Receive;
    }
    begin += to - from;
  }
}

// A packed row is self-contained and is copied as it stands, number included. A verbatim row holds
// an offset into the arena of `from`, so its texts must be appended anew; `from` therefore has to
// be another sequence.
void RowSequence::AppendCopy(const RowSequence& from, std::size_t index) {
  const PackedRow& row = from.At(index);
  if (!(row.word & kVerbatim)) {
    Push() = row;
    return;
  }
  ColumnBuffer buffer;  // unused: a verbatim row's texts are views into `from`'s arena
  RowTexts texts;
  for (int c = 0; c < kColumnCount; ++c)
    texts[c] = from.Text(index, static_cast<Column>(c), buffer);
  Append(texts);
}

// Keeps the blocks for the next rows, unlike Clear. Views that Text returned earlier from the
// arena must no longer be used.
void RowSequence::Empty() {
  arena_.clear();
  size_ = 0;
}

// Swapping with empty temporaries gives the memory back; a plain clear() would keep the vector's
// capacity.
void RowSequence::Clear() {
  std::vector<std::unique_ptr<PackedRow[]>>().swap(blocks_);
  std::string().swap(arena_);
  size_ = 0;
}

// The view points into `buffer`, the arena or a fixed word, so it is good only until the buffer is
// reused or the sequence is changed.
std::string_view RowSequence::Text(std::size_t index, Column column, ColumnBuffer& buffer) const {
  const PackedRow& row = At(index);
  const std::uint64_t value = row.word >> kValueShift;
  char* out = buffer.text;
  if (row.word & kVerbatim) {
    const char* p = arena_.data() + value;
    std::uint32_t length;
    // Steps over the texts before the wanted one. If the first text is "12", the second one's
    // length stands 4 + 2 = 6 bytes after the row's offset. The loop ends only on a match, so
    // `column` must be a real column.
    for (int c = 0;; ++c) {
      // Copied rather than read through a pointer, because the lengths lie unaligned between the
      // texts.
      std::memcpy(&length, p, sizeof length);
      p += sizeof length;
      if (c == static_cast<int>(column)) return {p, length};
      p += length;
    }
  }
  const unsigned length = row.word & 0xF;
  switch (column) {
    case Column::Number: return {out, WriteUnsigned(out, row.number)};
    case Column::Direction: return Word(row.word & kSent ? Str::Send : Str::Receive);
    case Column::TimeStamp:
      switch ((row.word >> kKindShift) & 3) {
        case static_cast<std::uint8_t>(TimeStamp::Kind::Interval):
          return {out, WriteIntervalTime(out, value)};
        case static_cast<std::uint8_t>(TimeStamp::Kind::Detailed):
          return {out, WriteDetailedTime(out, UnpackLocal(value))};
        // The display stops at milliseconds: 1500250000 ns shows as "1.500". The full value is
        // still available through Stored.
        case kIntervalNsKind: return {out, WriteIntervalTime(out, value / 1'000'000)};
        default: return "0";
      }
    case Column::CanId: return {out, WriteCanId(out, row.canId)};
    case Column::Format: return Word(row.word & kRemote ? Str::RemoteFrame : Str::DataFrame);
    case Column::IdType: return Word(row.word & kExtended ? Str::Extended : Str::Standard);
    case Column::DataLength: return {out, WriteUnsigned(out, length)};
    case Column::Data: return {out, WriteDataBytes(out, row.data, length < 8 ? length : 8)};
  }
  return {};
}

void RowSequence::Text(std::size_t index, Column column, std::string& out) const {
  ColumnBuffer buffer;
  out.assign(Text(index, column, buffer));
}

// The members that are not columns keep their defaults, since they were never stored.
FrameRow RowSequence::Row(std::size_t index) const {
  FrameRow row;
  for (int c = 0; c < kColumnCount; ++c) {
    Text(index, static_cast<Column>(c), ColumnText(row, static_cast<Column>(c)));
  }
  return row;
}

// Counts reserved memory rather than rows in use, so Empty does not lower the blocks' share; one
// block counts 98304 bytes even for a single row.
std::size_t RowSequence::MemoryBytes() const {
  return blocks_.size() * kBlockRows * sizeof(PackedRow) + arena_.capacity();
}

}  // namespace tarv
