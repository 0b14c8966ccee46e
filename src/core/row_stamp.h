// A row's time stamp text read back, by one set of rules for every reader of capture rows:
//   "0"                  the reference row
//   "12.345"             interval seconds with three decimals, up to 4,000,000,000 s
//   "2024.3.7.9.5.2.45"  detailed: a date of the calendar (year 1 to 9999), hour 0 to 23,
//                        minute and second 0 to 59, millisecond 0 to 999
// Canonical texts are those recording writes (no leading zeros, no sign); a reader of files
// others may have edited takes leading zeros too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/row_sequence.h"

namespace tarv {

inline constexpr std::uint64_t kMaxIntervalSeconds = 4'000'000'000;

enum class StampDigits { Canonical, LeadingZeros };
std::optional<TimeStamp> ParseRowStamp(std::string_view text,
                                       StampDigits digits = StampDigits::LeadingZeros);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A detailed stamp's calendar fields as milliseconds since 1970, with no time zone.
std::int64_t CalendarMs(const LocalDateTime& t);

// Row times on one clock: an interval stamp is its seconds; a detailed stamp counts from the
// first detailed stamp seen, read as calendar fields. A detailed stamp more than 100 years
// from the first is not a time: differences of any two stay within 64 bits of nanoseconds.
class RowClock {
 public:
  std::optional<std::int64_t> TimeNs(std::string_view text);
  std::optional<std::int64_t> TimeNs(const TimeStamp& stamp);

 private:
  std::optional<std::int64_t> firstDetailedMs_;
};

}  // namespace tarv
