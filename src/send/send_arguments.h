// A send entry from typed values, checked: what reaches a live bus must be the frame meant.
//
//   identifier  1 to 8 hex digits (a 0x in front allowed): 0 to 7FF standard, 0 to 1FFFFFFF
//               extended ("800" standard and "ZZZ" are refused)
//   data        0 to 8 hex bytes of 1 or 2 digits, apart by blanks: "11 22 3"
//   length      0 to 8, decimal
//   counts      frames 1 to 100, times 1 or more, interval 0 ms or more
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_row.h"

namespace tarv {

// The identifier, or nothing with `error` saying why.
std::optional<std::uint32_t> ParseIdentifier(std::string_view text, bool extended,
                                             std::string& error);
// The data bytes, or nothing with `error` saying why.
std::optional<std::vector<std::uint8_t>> ParseDataBytes(std::string_view text, std::string& error);
// Eight bytes in the dialog's form "11 22 33 44 55 66 77 88" (missing bytes 00).
std::string DataText(const std::vector<std::uint8_t>& bytes);

// The dialog's field rules, checked as a field is left: a field that breaks its rule goes back
// to what it held.
// Data: "01 02 03 04 05 06 07 08", blanks exactly at every third of the first 23 characters.
bool DataTextAccepted(std::string_view text);
// Frame numbers and the interval: the text's decimal value within the range.
struct FieldRange {
  std::int64_t low, high;
};
inline constexpr FieldRange kFrameCountRange{1, 100};
inline constexpr FieldRange kIntervalRange{1, INT64_MAX};
bool FieldValueAccepted(std::string_view text, FieldRange range);

// An entry typed in the dialog or read from a list: its identifier must be hex and fit its ID
// type, its data (the first 23 characters, the dialog's eight bytes) hex. False with the
// reason otherwise.
bool CheckSendEntry(const FrameRow& entry, std::string& error);

// What a command line gives for one entry; empty texts take the defaults.
struct SendArguments {
  std::string id{};
  bool extended = false, remote = false;
  std::string length{};    // default: the number of data bytes given, else 8
  std::string data{};      // default 11 22 33 44 55 66 77 88
  std::string frames{};    // default 1
  std::string times{};     // default 1
  std::string interval{};  // default 10
  bool incId = false, incData = false;
};

// Fills `entry` (a default send entry) from the arguments; false with an error naming the
// argument and what is wrong with it.
bool EntryFromArguments(const SendArguments& arguments, FrameRow& entry, std::string& error);

}  // namespace tarv
