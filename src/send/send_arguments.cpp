/*
 * Checks the typed text of a send entry and builds an entry from command-line values.
 * ParseIdentifier and ParseDataBytes do the strict reading for both CheckSendEntry, which judges
 * an entry that already exists, and EntryFromArguments, which fills one in. On refusal they give a
 * reason without a field name, and the caller puts the field or argument in front.
 * DataTextAccepted and FieldValueAccepted stand apart as checks of a single dialog field.
 */
#include "send/send_arguments.h"

#include <cstdio>

#include "core/text_rules.h"
#include "resources/string_table.h"
#include "send/transmission.h"

namespace tarv {
namespace {

// A whole decimal number from `low` to `high`, nothing else.
bool Whole(std::string_view text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
  // Ten digits reach 9999999999 at most, so the 64-bit sum below cannot overflow. Leading zeros
  // count as digits: "08" gives 8.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value >= low && value <= high;
}

}  // namespace

std::optional<std::uint32_t> ParseIdentifier(std::string_view text, bool extended,
                                             std::string& error) {
  std::string_view digits = text;
  // A bare "0x" is too short to lose its prefix, so its x fails as a digit below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  std::uint32_t id = 0;
  // Eight digits of four bits fill the 32 bits of id exactly; a ninth would push the first one
  // out.
  bool hex = !digits.empty() && digits.size() <= 8;
  for (std::size_t i = 0; hex && i < digits.size(); ++i) {
    const int d = HexDigit(digits[i]);
    hex = d >= 0;
    id = (id << 4) | static_cast<std::uint32_t>(hex ? d : 0);
  }
  if (!hex) {
    error = "\"" + std::string(text) + "\" is not a hexadecimal identifier";
    return std::nullopt;
  }
  const std::uint32_t largest = extended ? 0x1FFFFFFF : 0x7FF;
  if (id > largest) {
    error = std::string(text) + (extended ? " is above 1FFFFFFF, the largest extended identifier"
                                          : " is above 7FF, the largest standard identifier");
    return std::nullopt;
  }
  return id;
}

std::optional<std::vector<std::uint8_t>> ParseDataBytes(std::string_view text, std::string& error) {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && IsFieldBlank(text[at])) ++at;
    if (at == text.size()) return bytes;
    std::size_t end = at;
    while (end < text.size() && !IsFieldBlank(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    // The token holds at least one non-blank character, so token[0] exists. Three digits are
    // refused rather than split: "112" could mean 11 2 or 1 12.
    if (token.size() > 2 || HexDigit(token[0]) < 0 ||
        (token.size() == 2 && HexDigit(token[1]) < 0)) {
      error = "\"" + std::string(token) + "\" is not a byte in hex (00 to FF)";
      return std::nullopt;
    }
    if (bytes.size() == 8) {
      error = "more than 8 bytes";
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(
        token.size() == 1 ? HexDigit(token[0]) : HexDigit(token[0]) * 16 + HexDigit(token[1])));
    at = end;
  }
}

// Eight pairs and seven blanks make 23 characters, with blanks at 2, 5, 8 and so on up to 20. Only
// the blanks are tested here; whether the rest is hex is for ParseDataBytes to say.
bool DataTextAccepted(std::string_view text) {
  if (text.size() < 23) return false;
  for (std::size_t i = 0; i < 23; ++i) {
    if ((text[i] == ' ') != (i % 3 == 2)) return false;
  }
  return true;
}

bool FieldValueAccepted(std::string_view text, FieldRange range) {
  const std::int64_t value = DecimalValue(text);
  return value >= range.low && value <= range.high;
}

// Stops at the first field that fails, in the order identifier, length, data. An ID type other
// than the Extended text counts as standard, as in SendPlan::From.
bool CheckSendEntry(const FrameRow& entry, std::string& error) {
  const bool extended = entry.idType == StringText(Str::Extended);
  std::string why;
  if (!ParseIdentifier(entry.canId, extended, why)) {
    error = "CAN ID: " + why + ".";
    return false;
  }
  // 0 to 8 reads the same in decimal and in hex, so the field means one thing however it is read.
  std::uint64_t length = 0;
  if (!Whole(entry.dataLength, 0, 8, length)) {
    error = "Data Length: \"" + entry.dataLength + "\" is not a data length from 0 to 8.";
    return false;
  }
  if (!ParseDataBytes(std::string_view(entry.data).substr(0, 23), why)) {
    error = "Data: " + why + ".";
    return false;
  }
  return true;
}

std::string DataText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", i < bytes.size() ? bytes[i] : 0);
    text += byte;
  }
  return text;
}

// The arguments are all checked before the first write to entry, so a refusal leaves entry as it
// was. Its name and sendFormat are not set here and stay the caller's.
bool EntryFromArguments(const SendArguments& a, FrameRow& entry, std::string& error) {
  const auto fail = [&error](const char* name, const std::string& why) {
    error = std::string(name) + ": " + why;
    return false;
  };
  std::string why;
  const auto id = ParseIdentifier(a.id, a.extended, why);
  if (!id) return fail("--id", why);
  std::vector<std::uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  if (!a.data.empty()) {
    const auto parsed = ParseDataBytes(a.data, why);
    if (!parsed) return fail("--data", why);
    bytes = *parsed;
  }
  // Data "11 22" gives length 2 unless --length says otherwise; with --length 4 DataText pads the
  // text, so the frame carries 11 22 00 00.
  std::uint64_t length = a.data.empty() ? 8 : bytes.size();
  if (!a.length.empty() && !Whole(a.length, 0, 8, length)) {
    return fail("--length", "\"" + a.length + "\" is not a data length from 0 to 8");
  }
  std::uint64_t frames = 1, times = 1, interval = 10;
  if (!a.frames.empty() && !Whole(a.frames, 1, kMaxBatchFrames, frames)) {
    return fail("--frames", "\"" + a.frames + "\" is not a count from 1 to 100");
  }
  if (!a.times.empty() && !Whole(a.times, 1, 2147483647, times)) {
    return fail("--times", "\"" + a.times + "\" is not a count of 1 or more");
  }
  if (!a.interval.empty() && !Whole(a.interval, 0, 2147483647, interval)) {
    return fail("--interval", "\"" + a.interval + "\" is not a number of milliseconds");
  }
  char idText[16];
  std::snprintf(idText, sizeof idText, a.extended ? "%08X" : "%03X", *id);
  entry.canId = idText;
  // SendPlan::From compares these two fields with the same table texts, so they must come from the
  // table.
  entry.idType = std::string(StringText(a.extended ? Str::Extended : Str::Standard));
  entry.frameFormat = std::string(StringText(a.remote ? Str::RemoteFrame : Str::DataFrame));
  entry.dataLength = std::to_string(length);
  entry.data = DataText(bytes);
  entry.frameCount = std::to_string(frames);
  entry.sendTimes = std::to_string(times);
  entry.timeText = std::to_string(interval);
  entry.idIncrements = a.incId ? 1 : 0;
  entry.dataIncrements = a.incData ? 1 : 0;
  return true;
}

}  // namespace tarv
