#include "traffic/capture_statistics.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "core/row_frame.h"
#include "core/text_rules.h"
#include "files/capture_file.h"

namespace tarv {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Splits "a.b.c" into its fields; 0 when there are more than seven.
std::size_t Fields(std::string_view text, std::array<std::string_view, 7>& fields) {
  for (std::size_t n = 0; n < fields.size(); ++n) {
    const std::size_t dot = text.find('.');
    fields[n] = text.substr(0, dot);
    if (dot == std::string_view::npos) return n + 1;
    text.remove_prefix(dot + 1);
  }
  return 0;
}

// Decimal digits only (no sign), at most `limit`.
template <typename T>
bool Whole(std::string_view text, T& value, T limit) {
  return !text.empty() && text.front() != '-' && ParseWhole(text, value) && value <= limit;
}

// Times in nanoseconds stay within 64 bits, and so does the difference of any two: interval
// stamps up to about 126 years, detailed ones within 100 years of the file's first.
constexpr std::int64_t kMaxIntervalSeconds = 4'000'000'000;
constexpr std::int64_t kMaxDetailedSpanMs = std::int64_t{100} * 366 * 24 * 3600 * 1000;

}  // namespace

std::optional<std::int64_t> RowClock::TimeNs(std::string_view text) {
  std::array<std::string_view, 7> f;
  const std::size_t n = Fields(text, f);
  if (n == 1 || n == 2) {  // interval: "0" or seconds and three decimals
    std::int64_t seconds = 0, ms = 0;
    if (!Whole(f[0], seconds, kMaxIntervalSeconds)) return std::nullopt;
    if (n == 2 && (f[1].size() != 3 || !Whole(f[1], ms, std::int64_t{999}))) {
      return std::nullopt;
    }
    return (seconds * 1000 + ms) * kNsPerMs;
  }
  if (n != 7) return std::nullopt;
  std::int64_t v[7] = {};
  const std::int64_t limits[7] = {9999, 12, 31, 23, 59, 60, 999};
  for (int i = 0; i < 7; ++i) {
    if (!Whole(f[i], v[i], limits[i])) return std::nullopt;
  }
  if (v[1] == 0 || v[2] == 0) return std::nullopt;
  const std::int64_t ms =
      ((DaysFromCivil(v[0], v[1], v[2]) * 24 + v[3]) * 60 + v[4]) * 60000 + v[5] * 1000 + v[6];
  if (!firstDetailedMs_) firstDetailedMs_ = ms;
  const std::int64_t sinceFirst = ms - *firstDetailedMs_;
  if (sinceFirst > kMaxDetailedSpanMs || sinceFirst < -kMaxDetailedSpanMs) return std::nullopt;
  return sinceFirst * kNsPerMs;
}

std::optional<FrameRecord> ParseRow(const RowTexts& row, RowClock& clock) {
  const std::optional<Direction> direction = DirectionOfRow(row);
  const std::optional<CanFrame> frame = FrameOfRow(row);
  if (!direction || !frame) return std::nullopt;
  const auto time = clock.TimeNs(row[static_cast<std::size_t>(Column::TimeStamp)]);
  if (!time) return std::nullopt;
  return FrameRecord{*frame, *direction, *time, {}, {}};
}

bool CaptureStatistics::Prepare(const RowTexts& row, RowClock& clock, PendingRow& pending) {
  if (!filter.PassesAll() && !filter.Passes(KeyOfRow(row))) {
    // The row's time still counts as the file's: times read the same with any filter.
    clock.TimeNs(row[static_cast<std::size_t>(Column::TimeStamp)]);
    ++rowsFiltered;
    return false;
  }
  const std::optional<FrameRecord> r = ParseRow(row, clock);
  if (!r) {
    ++rowsSkipped;
    return false;
  }
  pending.row = *r;
  const Column kept[] = {Column::Direction, Column::IdType, Column::CanId, Column::DataLength,
                         Column::Data};
  for (std::size_t i = 0; i < pending.texts.size(); ++i) {
    pending.texts[i].assign(row[static_cast<std::size_t>(kept[i])]);
  }
  ids.PrefetchSlot(r->direction, r->frame);
  return true;
}

void CaptureStatistics::Locate(PendingRow& pending) {
  pending.index = ids.Locate(pending.row.direction, pending.row.frame);
  if (pending.index == IdAggregator::kNotKept) return;
  ids.PrefetchEntry(pending.index);
  if (pending.index >= texts.size()) texts.resize(pending.index + 1);
  __builtin_prefetch(&texts[pending.index], 1);
}

void CaptureStatistics::Apply(const PendingRow& pending) {
  const FrameRecord& r = pending.row;
  ++framesCounted;
  ids.AddAt(pending.index, r.frame, r.timeNs, false);
  if (gatherBus) bus.Add(r.direction, r.frame, r.timeNs, gatherBits);
  if (pending.index == IdAggregator::kNotKept) return;
  KeyTexts& t = texts[pending.index];
  t.direction = pending.texts[0];
  t.idType = pending.texts[1];
  t.canId = pending.texts[2];
  t.dataLength = pending.texts[3];
  t.data = pending.texts[4];
}

void CaptureStatistics::Add(const FrameRecord& record) {
  const CanFrame& f = record.frame;
  if (!filter.PassesAll() && !filter.Passes(KeyOfRecord(record))) {
    ++rowsFiltered;
    return;
  }
  PendingRow pending;
  pending.row = record;
  pending.texts = {
      std::string(StringText(record.direction == Direction::Send ? Str::Send : Str::Receive)),
      std::string(StringText(f.extended ? Str::Extended : Str::Standard)), FormatCanId(f.id),
      std::to_string(f.length),
      f.remote ? std::string() : FormatDataBytes(f.data.data(), f.ShownBytes())};
  Locate(pending);
  Apply(pending);
}

std::vector<std::size_t> CaptureStatistics::Ordered() const {
  const std::vector<IdStats> e = ids.Entries();
  std::vector<std::size_t> order(e.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return KeyOrder(e[a], e[b]); });
  return order;
}

void ReadCaptureStatistics(CaptureFileReader& reader, CaptureStatistics& statistics) {
  std::string_view line;
  for (int skip = 0; skip < 2 && reader.NextLine(line); ++skip) {}
  RowClock clock;
  // Row n is read while row n - 1's entry comes from memory and row n - 2 goes in: with
  // thousands of identifiers taking turns, an entry is rarely still in the cache.
  std::array<CaptureStatistics::PendingRow, 3> ring;
  std::size_t read = 0, located = 0, applied = 0;
  while (reader.NextLine(line)) {
    if (!statistics.Prepare(SplitCaptureLine(line), clock, ring[read % 3])) continue;
    ++read;
    if (read - located == 2) statistics.Locate(ring[located++ % 3]);
    if (read - applied == 3) statistics.Apply(ring[applied++ % 3]);
  }
  while (located < read) statistics.Locate(ring[located++ % 3]);
  while (applied < read) statistics.Apply(ring[applied++ % 3]);
}

}  // namespace tarv
