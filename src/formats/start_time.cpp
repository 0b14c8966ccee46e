/*
 * Turns ISO 8601 text into nanoseconds since 1970, and works out from a capture file when its
 * interval stamps began. The two functions are independent, but both give nothing rather than a
 * guess when their input cannot be used. The capture's start comes from reading all its rows as
 * frames counted from 0 and setting the last one against the file's modification time.
 */
#include "formats/start_time.h"

#include <sys/stat.h>

#include <charconv>
#include <ctime>

#include "files/capture_file.h"
#include "formats/log_frame.h"
#include "formats/row_log_frame.h"

namespace tarv {
namespace {

// Succeeds only when exactly `count` characters form the number: "7:" stops after one and fails.
// Text beyond them is left to the caller.
bool Digits(std::string_view text, std::size_t count, int& value) {
  if (text.size() < count) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + count, value);
  return ec == std::errc() && end == text.data() + count;
}

}  // namespace

std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  int year, month, day, hour, minute, second;
  // The size test comes first because the indexing and substr calls after it rely on it.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':' ||
      !Digits(text, 4, year) || !Digits(text.substr(5), 2, month) ||
      !Digits(text.substr(8), 2, day) || !Digits(text.substr(11), 2, hour) ||
      !Digits(text.substr(14), 2, minute) || !Digits(text.substr(17), 2, second)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  std::int64_t fractionNs = 0;
  if (!rest.empty() && (rest.front() == '.' || rest.front() == ',')) {
    rest.remove_prefix(1);
    std::int64_t scale = kLogNsPerSecond;
    std::size_t n = 0;
    for (; n < rest.size() && rest[n] >= '0' && rest[n] <= '9'; ++n) {
      // For ".25" this adds 2 * 100,000,000 and 5 * 10,000,000, giving 250,000,000 ns. After nine
      // digits scale is 1, and further digits are accepted but dropped.
      if (scale > 1) fractionNs += (rest[n] - '0') * (scale /= 10);
    }
    if (n == 0) return std::nullopt;
    rest.remove_prefix(n);
  }
  // Stays empty when no zone is named, which selects local time below.
  std::optional<int> offsetMinutes;
  if (rest == "Z" || rest == "z") {
    offsetMinutes = 0;
  } else if (!rest.empty()) {
    int h = 0, m = 0;
    const bool colon = rest.size() == 6 && rest[3] == ':';
    if ((rest.front() != '+' && rest.front() != '-') || (rest.size() != 5 && !colon) ||
        !Digits(rest.substr(1), 2, h) || !Digits(rest.substr(colon ? 4 : 3), 2, m) || h > 23 ||
        m > 59) {
      return std::nullopt;
    }
    // "-0500" becomes -300 minutes.
    offsetMinutes = (rest.front() == '-' ? -1 : 1) * (h * 60 + m);
  }
  if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  // The offset is subtracted to reach UTC: 12:00+01:00 is 11:00 UTC.
  const std::time_t seconds = offsetMinutes ? timegm(&t) - *offsetMinutes * 60 : std::mktime(&t);
  // Both conversions normalise t, so 31 April comes back as 1 May and is caught by its changed
  // day.
  if (seconds == static_cast<std::time_t>(-1) || t.tm_mday != day) return std::nullopt;
  return SecondsNs(seconds, fractionNs);
}

std::optional<CaptureStart> CaptureFileStart(const std::string& path) {
  struct stat info {};
  CaptureFileReader reader;
  if (stat(path.c_str(), &info) != 0 || !reader.Open(path)) return std::nullopt;
  std::string_view line;
  for (int heading = 0; heading < 2 && reader.NextLine(line); ++heading) {}
  CaptureStart start;
  bool first = true;
  std::int64_t lastNs = 0;
  while (reader.NextLine(line)) {
    const RowTexts row = SplitCaptureLine(line);
    // Rows that are not frames (headings, damage) say nothing of the stamps.
    const std::optional<FrameRecord> f = LogFrameOfRow(row, 0);
    if (!f) continue;
    if (first) {
      first = false;
      const std::string_view stamp = row[static_cast<int>(Column::TimeStamp)];
      // A stamp of "0", or one whose first dot has exactly three characters after it, such as
      // 12.345, counts as an interval; anything else is taken for a date.
      start.detailed = stamp != "0" && stamp.find('.') != stamp.size() - 4;
    }
    if (!start.detailed) lastNs = f->timeNs;  // counted from 0: its interval seconds
  }
  // A last stamp of 90 s in a file modified at 1000 s gives a start of 910 s. With detailed stamps
  // or no valid row lastNs is 0, and the start is the modification time itself.
  start.startNs =
      NsBetween(lastNs, SecondsNs(info.st_mtim.tv_sec, info.st_mtim.tv_nsec).value_or(0));
  return start;
}

}  // namespace tarv
