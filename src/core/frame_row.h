// FrameRow: one row of the monitor log (and one entry of the sending list), and the text
// form of every monitor column.
//
//   FormatCanId(0x18FF50E5)            -> "18FF50E5"   (upper case, no prefix, no leading zeros)
//   FormatDataBytes({0x0A,0xFF,0x00})  -> "0A FF 00"   (two digits a byte, one space between)
//   FormatDetailedTime(2024-03-07 09:05:02.045) -> "2024.3.7.9.5.2.45"
//   FormatIntervalTime(1500)           -> "1.500"      (the reference row shows "0" instead)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "resources/string_table.h"

namespace tarv {

struct FrameRow {
  std::string number;
  std::string direction;
  std::string sendFormat;
  std::string idType;
  std::string frameFormat;
  std::string canId;
  std::string dataLength;
  std::string data;
  std::int32_t idIncrements = 0;
  std::int32_t dataIncrements = 0;
  std::string frameCount;
  std::string sendTimes;
  std::string timeText;
  std::string name;
  std::string spare;

  bool operator==(const FrameRow&) const = default;
};

// The monitor table's columns, in display order. The order differs from the member order.
enum class Column : int { Number, Direction, TimeStamp, CanId, Format, IdType, DataLength, Data };
inline constexpr int kColumnCount = 8;

struct ColumnInfo {
  Str title;      // the header
  int baseWidth;  // pixels at 96 dpi
  std::string FrameRow::*member;
};
const ColumnInfo& ColumnInfoOf(Column column);
inline const std::string& ColumnText(const FrameRow& row, Column column) {
  return row.*ColumnInfoOf(column).member;
}
inline std::string& ColumnText(FrameRow& row, Column column) {
  return row.*ColumnInfoOf(column).member;
}

struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const LocalDateTime&) const = default;
};

// Writers into a caller's buffer; each returns the number of characters written. Buffers of
// kMaxColumnText characters hold any of these texts.
inline constexpr std::size_t kMaxColumnText = 48;
std::size_t WriteUnsigned(char* out, std::uint64_t value);
std::size_t WriteCanId(char* out, std::uint32_t id);
std::size_t WriteDataBytes(char* out, const std::uint8_t* bytes, std::size_t count);  // count <= 8
std::size_t WriteDetailedTime(char* out, const LocalDateTime& time);
std::size_t WriteIntervalTime(char* out, std::uint64_t elapsedMs);

std::string FormatCanId(std::uint32_t id);
std::string FormatDataBytes(const std::uint8_t* bytes, std::size_t count);
std::string FormatDetailedTime(const LocalDateTime& time);
std::string FormatIntervalTime(std::uint64_t elapsedMs);

}  // namespace tarv
