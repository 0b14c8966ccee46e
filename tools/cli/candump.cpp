/*
 * Builds a candump log line from the column texts of a capture row. CandumpLine reads the texts in
 * turn and gives up with nullopt at the first it can't read, so a caller never gets half a line.
 * TimeOf handles the time stamp, and both lean on Whole for strict number parsing.
 */
#include "candump.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "resources/string_table.h"

namespace tarv::cli {
namespace {

template <typename T>
bool Whole(std::string_view text, T& value, int base = 10) {
  // from_chars stops at the first character it can't use, so the end check is what refuses "12x";
  // a number too big for T comes back in ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

bool TimeOf(std::string_view text, long long& seconds, long& micros) {
  // A bare "0" has no dot, so the search below would refuse it.
  if (text == "0") {
    seconds = 0;
    micros = 0;
    return true;
  }
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  // Exactly three characters after the first dot: "12.345" gives 12 s and 345000 us.
  if (text.size() == dot + 4) {  // interval seconds with milliseconds
    int ms = 0;
    if (!Whole(text.substr(0, dot), seconds) || !Whole(text.substr(dot + 1), ms)) return false;
    micros = ms * 1000L;
    return true;
  }
  int f[7];
  std::size_t at = 0;
  // The last field takes all that remains, so an eighth field leaves a dot in it and Whole fails.
  for (int i = 0; i < 7; ++i) {
    const std::size_t end = i < 6 ? text.find('.', at) : text.size();
    if (end == std::string_view::npos || !Whole(text.substr(at, end - at), f[i])) return false;
    at = end + 1;
  }
  std::tm local{};
  local.tm_year = f[0] - 1900;
  local.tm_mon = f[1] - 1;
  local.tm_mday = f[2];
  local.tm_hour = f[3];
  local.tm_min = f[4];
  local.tm_sec = f[5];
  // -1 makes mktime work out daylight saving itself; 0 would put summer times an hour off.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1) || f[6] < 0 || f[6] > 999) return false;
  seconds = static_cast<long long>(t);
  micros = f[6] * 1000L;
  return true;
}

}  // namespace

std::optional<std::string> CandumpLine(const RowTexts& row) {
  const auto text = [&row](Column c) { return row[static_cast<int>(c)]; };
  const bool extended = text(Column::IdType) == StringText(Str::Extended);
  if (!extended && text(Column::IdType) != StringText(Str::Standard)) return std::nullopt;
  const bool remote = text(Column::Format) == StringText(Str::RemoteFrame);
  if (!remote && text(Column::Format) != StringText(Str::DataFrame)) return std::nullopt;
  std::uint32_t id = 0;
  if (text(Column::CanId).size() > 8 || !Whole(text(Column::CanId), id, 16)) return std::nullopt;
  long long seconds = 0;
  long micros = 0;
  if (!TimeOf(text(Column::TimeStamp), seconds, micros)) return std::nullopt;

  char head[64];
  std::snprintf(head, sizeof head, extended ? "(%lld.%06ld) tarv0 %08X#" : "(%lld.%06ld) tarv0 %03X#",
                seconds, micros, id);
  std::string line = head;
  // Returns before the data column is read, so its text can't fail a remote frame.
  if (remote) return line + "R";
  const std::string_view data = text(Column::Data);
  // Steps over two digits and a space: "11 22" is read at 0 and 3, and an empty text leaves the
  // line ending in "#".
  for (std::size_t at = 0; at < data.size(); at += 3) {
    unsigned byte = 0;
    if (at + 2 > data.size() || !Whole(data.substr(at, 2), byte, 16) ||
        (at + 2 < data.size() && data[at + 2] != ' ')) {
      return std::nullopt;
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    line += hex;
  }
  return line;
}

}  // namespace tarv::cli
