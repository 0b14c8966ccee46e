/*
 * Turns the text of a row's time stamp into a TimeStamp and puts stamps on one nanosecond clock.
 * ParseRowStamp tries the reference text, then the interval form, then the seven dotted fields,
 * and reads the numbers through Field. RowClock::TimeNs remembers the first detailed stamp it is
 * given, so the order of calls on one clock decides what later detailed stamps count from.
 */
#include "core/row_stamp.h"

#include "core/text_rules.h"

namespace tarv {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kMaxDetailedSpanMs = std::int64_t{100} * 366 * 24 * 3600 * 1000;

bool Field(std::string_view text, std::uint64_t limit, StampDigits digits, std::uint64_t& value) {
  if (digits == StampDigits::Canonical) return ParseCanonicalUnsigned(text, limit, value);
  // Nineteen digits at most: 9999999999999999999 still fits 64 bits, so value cannot wrap before
  // it is held against the limit.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= limit;
}

int DaysIn(std::uint64_t year, std::uint64_t month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<TimeStamp> ParseRowStamp(std::string_view text, StampDigits digits) {
  if (text == "0") return TimeStamp::ReferenceRow();
  const std::size_t dot = text.find('.');
  // "12.345" has its dot at 2 and a size of 6. A detailed text has at least eleven characters
  // after its first dot, so it is not taken for an interval.
  if (dot != std::string_view::npos && text.size() == dot + 4) {
    std::uint64_t seconds = 0, ms = 0;
    const std::string_view fraction = text.substr(dot + 1);
    // The fraction is three digits, whatever the rule for the seconds.
    if (!Field(text.substr(0, dot), kMaxIntervalSeconds, digits, seconds) ||
        !Field(fraction, 999, StampDigits::LeadingZeros, ms)) {
      return std::nullopt;
    }
    return TimeStamp::Interval(seconds * 1000 + ms);
  }
  static constexpr std::uint64_t kLimits[7] = {9999, 12, 31, 23, 59, 59, 999};
  std::uint64_t f[7];
  std::size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    // The last field runs to the end of the text, so an eighth field leaves a dot in it and Field
    // refuses it.
    const std::size_t end = i < 6 ? text.find('.', at) : text.size();
    if (end == std::string_view::npos ||
        !Field(text.substr(at, end - at), kLimits[i], digits, f[i])) {
      return std::nullopt;
    }
    at = end + 1;
  }
  // The month is known to be 1 to 12 before DaysIn uses it as an index.
  if (f[0] == 0 || f[1] == 0 || f[2] == 0 ||
      f[2] > static_cast<std::uint64_t>(DaysIn(f[0], f[1]))) {
    return std::nullopt;
  }
  return TimeStamp::Detailed({static_cast<int>(f[0]), static_cast<int>(f[1]),
                              static_cast<int>(f[2]), static_cast<int>(f[3]),
                              static_cast<int>(f[4]), static_cast<int>(f[5]),
                              static_cast<int>(f[6])});
}

std::int64_t CalendarMs(const LocalDateTime& t) {
  return ((DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60000 +
         t.second * 1000 + t.millisecond;
}

std::optional<std::int64_t> RowClock::TimeNs(std::string_view text) {
  const std::optional<TimeStamp> stamp = ParseRowStamp(text);
  if (!stamp) return std::nullopt;
  return TimeNs(*stamp);
}

std::optional<std::int64_t> RowClock::TimeNs(const TimeStamp& stamp) {
  switch (stamp.kind) {
    case TimeStamp::Kind::Reference: return 0;
    case TimeStamp::Kind::Interval:
      if (stamp.elapsedMs > kMaxIntervalSeconds * 1000 + 999) return std::nullopt;
      return static_cast<std::int64_t>(stamp.elapsedMs) * kNsPerMs + stamp.subMsNs;
    case TimeStamp::Kind::Detailed: break;
  }
  const std::int64_t ms = CalendarMs(stamp.local);
  if (!firstDetailedMs_) firstDetailedMs_ = ms;
  const std::int64_t sinceFirst = ms - *firstDetailedMs_;
  // 100 years of 366 days are about 3.16e18 ns, so two stamps at opposite ends differ by 6.3e18,
  // below the 9.22e18 a signed 64-bit number holds.
  if (sinceFirst > kMaxDetailedSpanMs || sinceFirst < -kMaxDetailedSpanMs) return std::nullopt;
  return sinceFirst * kNsPerMs;
}

}  // namespace tarv
