/*
 * Turns the text rows of a capture, or ready-made frame records, into totals by key and for the
 * bus, keeping beside each key the texts of its last frame. A row passes through Prepare, Locate
 * and Apply in that order: the file reader interleaves the steps over a ring of three rows, while
 * Add runs the last two back to back. The key's index ties the aggregator's entries to the texts.
 */
#include "traffic/capture_statistics.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "core/row_frame.h"
#include "core/text_rules.h"
#include "files/capture_file.h"

namespace tarv {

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
  // Apply reads these back by number, 0 for direction to 4 for data, so the two orders must agree.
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
  // A key past the cap has no entry: the resize below would compute SIZE_MAX + 1 = 0 and drop the
  // texts of every key.
  if (pending.index == IdAggregator::kNotKept) return;
  ids.PrefetchEntry(pending.index);
  if (pending.index >= texts.size()) texts.resize(pending.index + 1);
  __builtin_prefetch(&texts[pending.index], 1);
}

void CaptureStatistics::Apply(const PendingRow& pending) {
  const FrameRecord& r = pending.row;
  ++framesCounted;
  ids.AddAt(pending.index, r.frame, r.timeNs, false);
  // Ahead of the return, so that the bus totals include frames whose key is not kept.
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
  // Taken once, as Entries builds the whole list anew at each call.
  const std::vector<IdStats> e = ids.Entries();
  std::vector<std::size_t> order(e.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return KeyOrder(e[a], e[b]); });
  return order;
}

void ReadCaptureStatistics(CaptureFileReader& reader, CaptureStatistics& statistics,
                           RowClock* sharedClock) {
  std::string_view line;
  for (int skip = 0; skip < 2 && reader.NextLine(line); ++skip) {}
  RowClock ownClock;
  RowClock& clock = sharedClock != nullptr ? *sharedClock : ownClock;
  // Row n is read while row n - 1's entry comes from memory and row n - 2 goes in: with
  // thousands of identifiers taking turns, an entry is rarely still in the cache.
  std::array<CaptureStatistics::PendingRow, 3> ring;
  std::size_t read = 0, located = 0, applied = 0;
  while (reader.NextLine(line)) {
    // A row not counted leaves `read` as it was, so the next row overwrites its place in the ring.
    if (!statistics.Prepare(SplitCaptureLine(line), clock, ring[read % 3])) continue;
    ++read;
    // Reading row 1 makes `read` 2 and locates row 0; reading row 2 makes it 3, locates row 1 and
    // applies row 0, which frees place 0 for row 3.
    if (read - located == 2) statistics.Locate(ring[located++ % 3]);
    if (read - applied == 3) statistics.Apply(ring[applied++ % 3]);
  }
  while (located < read) statistics.Locate(ring[located++ % 3]);
  while (applied < read) statistics.Apply(ring[applied++ % 3]);
}

}  // namespace tarv
