#include "formats/row_log_frame.h"

#include <ctime>

#include "core/row_frame.h"
#include "core/row_stamp.h"

namespace tarv {
namespace {

// A detailed stamp as seconds since the epoch in local time; nothing for a local time that
// does not exist (mktime would move it silently) or before 1970.
std::optional<std::int64_t> LocalSeconds(const LocalDateTime& t) {
  if (t.year < 1970) return std::nullopt;
  std::tm local{};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  local.tm_isdst = -1;
  const std::tm asked = local;
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1) || local.tm_year != asked.tm_year ||
      local.tm_mon != asked.tm_mon || local.tm_mday != asked.tm_mday ||
      local.tm_hour != asked.tm_hour || local.tm_min != asked.tm_min ||
      local.tm_sec != asked.tm_sec) {
    return std::nullopt;  // a local time skipped by a daylight-saving change
  }
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

std::optional<FrameRecord> LogFrameOfStored(const StoredRow& row, std::int64_t startNs) {
  std::optional<std::int64_t> at;
  if (row.time.kind == TimeStamp::Kind::Detailed) {
    // A detailed stamp stands alone: the local time it names.
    const std::optional<std::int64_t> seconds = LocalSeconds(row.time.local);
    if (seconds) at = SecondsNs(*seconds, std::int64_t{row.time.local.millisecond} * 1'000'000);
  } else if (row.time.elapsedMs <= kMaxIntervalSeconds * 1000 + 999) {
    // An interval stamp counts from the capture's start.
    at = AddNs(startNs,
               static_cast<std::int64_t>(row.time.elapsedMs) * 1'000'000 + row.time.subMsNs);
  }
  if (!at) return std::nullopt;
  return FrameRecord{row.frame, row.direction, *at, {}, std::uint64_t{row.number}};
}

std::optional<FrameRecord> LogFrameOfRow(const RowTexts& row, std::int64_t startNs) {
  const std::optional<CanFrame> frame = FrameOfRow(row);
  if (!frame) return std::nullopt;
  const std::optional<Direction> direction = DirectionOfRow(row);
  const std::optional<TimeStamp> stamp = ParseRowStamp(row[static_cast<int>(Column::TimeStamp)]);
  if (!direction || !stamp) return std::nullopt;
  return LogFrameOfStored({*frame, *direction, *stamp, 0}, startNs);
}

}  // namespace tarv
