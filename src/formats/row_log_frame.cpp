#include "formats/row_log_frame.h"

#include <ctime>

#include "core/row_frame.h"

namespace tarv {
namespace {

// Decimal digits and nothing else, at most `limit`.
bool Digits(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= limit;
}

int DaysIn(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A detailed stamp as seconds since the epoch; false for a date or a local time that does not
// exist (mktime would move it silently).
bool DetailedTime(std::string_view text, long long& seconds, long& micros) {
  std::uint64_t f[7];
  static constexpr std::uint64_t kLimits[7] = {9999, 12, 31, 23, 59, 59, 999};
  std::size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    const std::size_t end = i < 6 ? text.find('.', at) : text.size();
    if (end == std::string_view::npos || !Digits(text.substr(at, end - at), kLimits[i], f[i])) {
      return false;
    }
    at = end + 1;
  }
  const int year = static_cast<int>(f[0]), month = static_cast<int>(f[1]);
  if (year < 1970 || month < 1 || f[2] < 1 || static_cast<int>(f[2]) > DaysIn(year, month)) {
    return false;
  }
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = static_cast<int>(f[2]);
  local.tm_hour = static_cast<int>(f[3]);
  local.tm_min = static_cast<int>(f[4]);
  local.tm_sec = static_cast<int>(f[5]);
  local.tm_isdst = -1;
  std::tm asked = local;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1) || local.tm_year != asked.tm_year ||
      local.tm_mon != asked.tm_mon || local.tm_mday != asked.tm_mday ||
      local.tm_hour != asked.tm_hour || local.tm_min != asked.tm_min ||
      local.tm_sec != asked.tm_sec) {
    return false;  // a local time skipped by a daylight-saving change
  }
  seconds = static_cast<long long>(t);
  micros = static_cast<long>(f[6]) * 1000L;
  return true;
}

bool TimeOf(std::string_view text, long long& seconds, long& micros, bool& interval) {
  interval = true;
  if (text == "0") {
    seconds = 0;
    micros = 0;
    return true;
  }
  const std::size_t dot = text.find('.');
  if (dot != std::string_view::npos && text.size() == dot + 4) {  // interval seconds
    std::uint64_t whole = 0, ms = 0;
    if (!Digits(text.substr(0, dot), 99'999'999'999, whole) ||
        !Digits(text.substr(dot + 1), 999, ms)) {
      return false;
    }
    seconds = static_cast<long long>(whole);
    micros = static_cast<long>(ms) * 1000L;
    return true;
  }
  interval = false;
  return DetailedTime(text, seconds, micros);
}

}  // namespace

std::optional<FrameRecord> LogFrameOfRow(const RowTexts& row, std::int64_t startNs) {
  const std::optional<CanFrame> frame = FrameOfRow(row);
  if (!frame) return std::nullopt;
  const std::optional<Direction> direction = DirectionOfRow(row);
  long long seconds = 0;
  long micros = 0;
  bool interval = true;  // an interval stamp counts from the start; a detailed one stands alone
  if (!direction || !TimeOf(row[static_cast<int>(Column::TimeStamp)], seconds, micros, interval)) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> since = SecondsNs(seconds, micros * 1000LL);
  const std::optional<std::int64_t> at = since ? AddNs(interval ? startNs : 0, *since) : since;
  if (!at) return std::nullopt;
  return FrameRecord{*frame, *direction, *at, {}, {}};
}

}  // namespace tarv
