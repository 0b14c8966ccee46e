/*
 * Reduces one decoded signal to a lowest and a highest value per plot column. Start settles the
 * time span and fills the columns with NaN before any thread runs; ReadPiece then gathers each
 * piece into columns of its own and merges them into the result under mutex_. The span does not
 * change during the scan, which is why ColumnOf can read it without the lock.
 */
#include "timeline/timeline_signal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/row_frame.h"
#include "files/capture_file.h"
#include "timeline/row_line.h"

namespace tarv {

// The message is held by reference, so the shared decoder is kept to hold it alive. At least one
// column is kept, as ColumnOf clamps to columns_ - 1.
TimelineSignal::TimelineSignal(Timeline& timeline, std::shared_ptr<const DbcDecoder> decoder,
                               const MessageDecoder& message, std::size_t signal, int columns,
                               int threads)
    : timeline_(timeline),
      decoder_(std::move(decoder)),
      message_(message),
      signal_(signal),
      columns_(std::max(1, columns)),
      scan_(timeline, threads) {}

TimelineSignal::~TimelineSignal() { Stop(); }

void TimelineSignal::Start() {
  Stop();
  const double none = std::numeric_limits<double>::quiet_NaN();
  result_ = {};
  result_.low.assign(static_cast<std::size_t>(columns_), none);
  result_.high.assign(static_cast<std::size_t>(columns_), none);
  // The span: from the first block's time to the last row's, of the first block's kind.
  const std::vector<Timeline::BlockStart> blocks = timeline_.BlockStarts();
  const auto firstTimed =
      std::find_if(blocks.begin(), blocks.end(),
                   [](const Timeline::BlockStart& b) { return b.time.has_value(); });
  if (firstTimed != blocks.end()) {
    result_.first = result_.last = *firstTimed->time;
    // The latest time of all block starts is taken, not the last block's, because stamps may go
    // back or switch kind along the timeline.
    for (const Timeline::BlockStart& b : blocks) {
      if (b.time && b.time->detailed == result_.first.detailed && b.time->ns > result_.last.ns)
        result_.last = *b.time;
    }
    TimelineRow last;
    // Block starts say nothing of the rows after the last of them, up to 1023, so the last row is
    // read to stretch the span to its end.
    if (timeline_.RowCount() > 0 && timeline_.Row(timeline_.RowCount() - 1, last)) {
      const std::optional<Timeline::Time> end = Timeline::TimeOfStamp(last.Text(Column::TimeStamp));
      if (end && end->detailed == result_.first.detailed && end->ns > result_.last.ns)
        result_.last = *end;
    }
  }
  scan_.Start(
      timeline_.Pieces(), [this](const Timeline::PieceRange& piece) { return ReadPiece(piece); },
      nullptr);
}

int TimelineSignal::ColumnOf(std::int64_t ns) const {
  // The added 1 keeps the last time inside the last column and the divisor above zero when both
  // ends are equal. From 0 to 999 in 10 columns, 999 gives 999 / 1000 * 10 = 9.99, column 9.
  const double span = static_cast<double>(result_.last.ns - result_.first.ns) + 1;
  const double at = static_cast<double>(ns - result_.first.ns) / span * columns_;
  // A stamp outside the span, such as one before the first block's, goes into the nearest end
  // column.
  return std::clamp(static_cast<int>(at), 0, columns_ - 1);
}

// Gathers the piece's columns apart, so the lock is taken once a piece.
bool TimelineSignal::ReadPiece(const Timeline::PieceRange& piece) {
  const DbcMessage& message = message_.Message();
  // The flag is part of the compared key, so a standard frame with the same number as an extended
  // message does not match.
  const std::uint32_t wanted = message.id | (message.extended ? RowKey::kExtendedFlag : 0);
  const RowLineWords words;
  const double none = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> low(static_cast<std::size_t>(columns_), none), high(low);
  std::vector<DecodedSignal> values(message.signalList.size());
  std::uint64_t samples = 0;
  const bool ok = scan_.Lines(piece, [&](std::uint64_t, std::string_view line) {
    // Most rows are other messages': their identifier is read alone.
    if (KeyValueOfLine(line, words) != wanted) return;
    const RowTexts texts = SplitCaptureLine(line);
    const std::optional<CanFrame> frame = FrameOfRow(texts);
    const std::optional<Timeline::Time> time =
        Timeline::TimeOfStamp(texts[static_cast<int>(Column::TimeStamp)]);
    if (!frame || !time || time->detailed != result_.first.detailed) return;
    message_.Decode(*frame, values);
    if (!values[signal_].decoded) return;
    const double v = values[signal_].value;
    const auto c = static_cast<std::size_t>(ColumnOf(time->ns));
    // Both tests are negated so that an empty column takes its first value: 3 sets low and high,
    // then 5 raises only high.
    if (!(low[c] <= v)) low[c] = v;  // NaN compares false
    if (!(high[c] >= v)) high[c] = v;
    ++samples;
  });
  std::lock_guard lock(mutex_);
  for (std::size_t c = 0; c < low.size(); ++c) {
    // Low and high are first set by the same sample, so a NaN low means the piece had nothing for
    // this column.
    if (std::isnan(low[c])) continue;
    // std::min would keep a NaN given as its first argument, so an empty result column takes the
    // piece's value directly.
    result_.low[c] = std::isnan(result_.low[c]) ? low[c] : std::min(result_.low[c], low[c]);
    result_.high[c] = std::isnan(result_.high[c]) ? high[c] : std::max(result_.high[c], high[c]);
  }
  result_.samples += samples;
  return ok;
}

}  // namespace tarv
