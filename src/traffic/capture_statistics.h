// The traffic of a capture file: its rows read as frames with their times, by identifier and
// for the whole bus, as `tarv-cli stats` prints them.
//
// A row's time: an interval stamp ("12.345", the reference row "0") is its seconds; a detailed
// stamp ("2024.3.7.9.5.2.45": year, month, day, hour, minute, second, millisecond) is read as
// calendar fields, without time zone or daylight saving, and counted from the file's first
// detailed stamp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_record.h"
#include "core/row_sequence.h"
#include "core/row_stamp.h"
#include "filter/display_filter.h"
#include "traffic/bus_statistics.h"
#include "traffic/id_aggregator.h"

namespace tarv {

class CaptureFileReader;

// The texts of a key's last row, as the file has them.
struct KeyTexts {
  std::string direction, idType, canId, dataLength, data;
};

struct CaptureStatistics {
  // What to gather beside the identifiers: the bus totals, and the bits on the wire (the
  // costly part) for the load.
  bool gatherBus = true, gatherBits = true;
  IdAggregator ids;
  std::vector<KeyTexts> texts;  // beside ids.Entries(), index for index
  BusStatistics bus;
  DisplayFilter filter;            // the rows counted; the others are passed over
  std::uint64_t rowsSkipped = 0;   // rows that are not frames (damaged or foreign lines)
  std::uint64_t rowsFiltered = 0;  // rows the filter does not show
  std::uint64_t framesCounted = 0;

  // A row goes in in three steps, which ReadCaptureStatistics runs two rows apart so that a
  // row's entry is on its way from memory while the rows before it go in.
  struct PendingRow {
    FrameRecord row;
    std::array<std::string, 5> texts;  // direction, ID type, CAN ID, data length, data
    std::size_t index = IdAggregator::kNotKept;
  };
  // The row read; false when it is not counted (filtered out or not a frame).
  bool Prepare(const RowTexts& row, RowClock& clock, PendingRow& pending);
  void Locate(PendingRow& pending);
  void Apply(const PendingRow& pending);
  // A frame of a log (not a capture file), its texts made as the table makes them, at its time.
  void Add(const FrameRecord& record);
  // The entries' indexes in key order: Receive before Send, Standard before Extended, then by
  // identifier.
  std::vector<std::size_t> Ordered() const;
};

// Reads every row of an open capture file (after its two heading lines), its times on `clock`
// when given (one clock for the files of one capture).
void ReadCaptureStatistics(CaptureFileReader& reader, CaptureStatistics& statistics,
                           RowClock* clock = nullptr);

}  // namespace tarv
