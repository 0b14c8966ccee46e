/*
 * Holds the table's column descriptions and turns numbers, identifiers, data bytes and times into
 * text. The Write functions fill a caller's buffer and return the length, without a closing zero
 * and without checking the space; the Format functions wrap them with a local buffer and return a
 * string.
 */
#include "core/frame_row.h"

namespace tarv {
namespace {

// ColumnInfoOf indexes this by the value of Column, so the order of the entries must match that
// enumeration.
constexpr ColumnInfo kColumns[kColumnCount] = {
    {Str::TitleNumber, 90, &FrameRow::number},
    {Str::TitleDirection, 140, &FrameRow::direction},
    {Str::TitleTimeStamp, 180, &FrameRow::timeText},
    {Str::TitleCanId, 80, &FrameRow::canId},
    {Str::TitleFormat, 80, &FrameRow::frameFormat},
    {Str::TitleIdType, 110, &FrameRow::idType},
    {Str::TitleDataLength, 80, &FrameRow::dataLength},
    {Str::TitleData, 200, &FrameRow::data},
};

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

const ColumnInfo& ColumnInfoOf(Column column) { return kColumns[static_cast<int>(column)]; }

std::size_t WriteUnsigned(char* out, std::uint64_t value) {
  // Twenty digits hold the largest 64-bit value. Digits come out lowest first and are then copied
  // in reverse; the loop runs at least once, so 0 gives "0".
  char tmp[20];
  std::size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

std::size_t WriteCanId(char* out, std::uint32_t id) {
  // Starts at the top digit and skips leading zeros but stops at the last digit: 0x123 gives "123"
  // and 0 gives "0".
  int shift = 28;
  while (shift > 0 && ((id >> shift) & 0xF) == 0) shift -= 4;
  std::size_t n = 0;
  for (; shift >= 0; shift -= 4) out[n++] = kHex[(id >> shift) & 0xF];
  return n;
}

std::size_t WriteDataBytes(char* out, const std::uint8_t* bytes, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out[n++] = ' ';
    out[n++] = kHex[bytes[i] >> 4];
    out[n++] = kHex[bytes[i] & 0xF];
  }
  return n;
}

std::size_t WriteDetailedTime(char* out, const LocalDateTime& t) {
  const int fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
  std::size_t n = 0;
  for (int i = 0; i < 7; ++i) {
    if (i != 0) out[n++] = '.';
    if (fields[i] < 0) {
      out[n++] = '-';
      // Widened to 64 bits before the sign is changed, because the smallest int has no positive
      // counterpart in 32 bits.
      n +=
          WriteUnsigned(out + n, static_cast<std::uint64_t>(-static_cast<std::int64_t>(fields[i])));
    } else {
      n += WriteUnsigned(out + n, static_cast<std::uint64_t>(fields[i]));
    }
  }
  return n;
}

// Integer arithmetic gives exactly the digits "%.3f" gives for a whole number of
// milliseconds divided by 1000.
std::size_t WriteIntervalTime(char* out, std::uint64_t elapsedMs) {
  // 12,045 ms gives "12", then ".", then "045"; the fraction keeps its leading zeros.
  std::size_t n = WriteUnsigned(out, elapsedMs / 1000);
  const unsigned ms = static_cast<unsigned>(elapsedMs % 1000);
  out[n++] = '.';
  out[n++] = static_cast<char>('0' + ms / 100);
  out[n++] = static_cast<char>('0' + ms / 10 % 10);
  out[n++] = static_cast<char>('0' + ms % 10);
  return n;
}

std::string FormatCanId(std::uint32_t id) {
  char buf[kMaxColumnText];
  return std::string(buf, WriteCanId(buf, id));
}

std::string FormatDataBytes(const std::uint8_t* bytes, std::size_t count) {
  char buf[kMaxColumnText];
  // The count is capped at 8 bytes, so the text is at most 23 characters long.
  return std::string(buf, WriteDataBytes(buf, bytes, count < 8 ? count : 8));
}

std::string FormatDetailedTime(const LocalDateTime& time) {
  char buf[kMaxColumnText];
  return std::string(buf, WriteDetailedTime(buf, time));
}

std::string FormatIntervalTime(std::uint64_t elapsedMs) {
  char buf[kMaxColumnText];
  return std::string(buf, WriteIntervalTime(buf, elapsedMs));
}

}  // namespace tarv
