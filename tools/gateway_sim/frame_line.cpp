/*
 * Converts CAN frames to and from lines of text, with or without a leading time stamp. The
 * formatting and parsing functions share one layout, so a line written here can be read back here.
 * ParseFrameLine does the central work: the received-line parser strips the time and passes it the
 * rest, and the list parser calls it once for each line.
 */
#include "frame_line.h"

#include <charconv>
#include <cstdio>

#include "core/text_rules.h"

namespace tarv::sim {
namespace {

// The words are views into `line` and stay valid only as long as its text does. A carriage return
// separates words too, so lines ending in CR LF parse the same way.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool Hex(std::string_view word, std::uint32_t limit, std::uint32_t& value) {
  if (word.empty() || word.size() > 8) return false;
  // A number above the limit fails after `value` may have been written, so callers must not use it
  // when this returns false.
  return ParseWhole(word, value, 16) && value <= limit;
}

}  // namespace

std::string FormatFrameLine(const CanFrame& f) {
  // The longest line has 39 characters: 15 up to a two-digit length, then 8 times 3 for the data.
  // It always fits, so `n` is its true length. All eight data bytes are written, whatever the
  // length says.
  char line[80];
  const int n = std::snprintf(
      line, sizeof line, "%X %c %c %X %02X %02X %02X %02X %02X %02X %02X %02X", f.id,
      f.extended ? 'E' : 'S', f.remote ? 'R' : 'D', static_cast<unsigned>(f.length), f.data[0],
      f.data[1], f.data[2], f.data[3], f.data[4], f.data[5], f.data[6], f.data[7]);
  return std::string(line, static_cast<std::size_t>(n));
}

std::string FormatReceivedLine(std::chrono::steady_clock::time_point at, const CanFrame& frame) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  char time[32];
  // The microseconds are padded to six digits, which ParseReceivedLine relies on: 12 s and 3456 us
  // become "12.003456 ".
  const int n =
      std::snprintf(time, sizeof time, "%lld.%06lld ", static_cast<long long>(us / 1000000),
                    static_cast<long long>(us % 1000000));
  return std::string(time, static_cast<std::size_t>(n)) + FormatFrameLine(frame);
}

std::optional<ReceivedLine> ParseReceivedLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  // Exactly six digits must stand between dot and space, which makes their distance 7: in
  // "12.003456 S" the dot is at 2 and the space at 9.
  const std::size_t dot = line.find('.');
  if (space == std::string_view::npos || dot == std::string_view::npos || dot > space ||
      space - dot != 7) {
    return std::nullopt;
  }
  std::uint64_t seconds = 0, micros = 0;
  if (!ParseWhole(line.substr(0, dot), seconds, 10) ||
      !ParseWhole(line.substr(dot + 1, 6), micros, 10) || seconds > 1'000'000'000'000ull) {
    return std::nullopt;
  }
  const ParsedLine parsed = ParseFrameLine(line.substr(space + 1));
  // An empty or comment-only remainder has no frame and no error, and is refused here just like a
  // malformed one.
  if (!parsed.frame) return std::nullopt;
  const auto at = std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
  return ReceivedLine{std::chrono::steady_clock::time_point(
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(at)),
                      *parsed.frame};
}

// There are three outcomes: a frame, an error text, or neither for a line that is blank or holds
// only a comment.
ParsedLine ParseFrameLine(std::string_view line) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  const auto words = Words(line);
  if (words.empty()) return {};
  if (words.size() < 4 || words.size() > 12) {
    return {std::nullopt, "expected ID E|S D|R LENGTH and up to 8 data bytes"};
  }
  CanFrame frame;
  std::uint32_t value = 0;
  if (words[1] != "E" && words[1] != "S") return {std::nullopt, "the ID type must be E or S"};
  frame.extended = words[1] == "E";
  // The identifier is kept as the record carries it, all 32 bits, so a recorded line shows
  // exactly what the monitor wrote.
  if (!Hex(words[0], 0xFFFFFFFF, value)) {
    return {std::nullopt, "bad identifier '" + std::string(words[0]) + "'"};
  }
  frame.id = value;
  if (words[2] != "D" && words[2] != "R") return {std::nullopt, "the format must be D or R"};
  frame.remote = words[2] == "R";
  // Lengths 9 to F are accepted too, and the length is not compared with the number of data bytes
  // given.
  if (!Hex(words[3], 15, value) || words[3].size() > 2) {
    return {std::nullopt, "bad length '" + std::string(words[3]) + "'"};
  }
  frame.length = static_cast<std::uint8_t>(value);
  for (std::size_t i = 4; i < words.size(); ++i) {
    if (!Hex(words[i], 0xFF, value) || words[i].size() > 2) {
      return {std::nullopt, "bad data byte '" + std::string(words[i]) + "'"};
    }
    frame.data[i - 4] = static_cast<std::uint8_t>(value);
  }
  return {frame, {}};
}

// Appends to `frames`. On an error the frames of earlier lines remain in it, and `error` names the
// line, with blank and comment lines counted too.
bool ParseFrameList(std::string_view text, std::vector<CanFrame>& frames, std::string& error) {
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack its newline; the rest then becomes empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ParsedLine parsed = ParseFrameLine(line);
    if (!parsed.error.empty()) {
      error = "line " + std::to_string(lineNumber) + ": " + parsed.error;
      return false;
    }
    if (parsed.frame) frames.push_back(*parsed.frame);
  }
  return true;
}

}  // namespace tarv::sim
