/*
 * Reads a capture file's rows as frames and writes frames as such rows. The reader passes the
 * heading lines, then splits each line and converts it, either counting from a given start time or
 * through a row clock that may be shared between files. The writer turns each frame into a row
 * stamped with the milliseconds since an origin, which the first frame sets if nobody has.
 */
#include "formats/tarv_log.h"

#include <optional>

#include "core/row_frame.h"
#include "files/capture_file.h"
#include "formats/log_format.h"
#include "formats/row_log_frame.h"

namespace tarv {
namespace {

class TarvReader final : public LogReader {
 public:
  TarvReader(std::FILE* file, std::int64_t startNs, std::size_t readBytes, bool rowClock,
             RowClock* sharedClock = nullptr)
      : lines_(readBytes), startNs_(startNs) {
    lines_.Attach(file);
    // A set clock_ is what makes Next use ParseRow. It may point into this very object, so the
    // reader must stay where it was built; a shared clock must outlive it.
    if (rowClock) clock_ = sharedClock != nullptr ? sharedClock : &rowClock_.emplace();
  }
  bool Next(FrameRecord& frame) override {
    std::string_view line;
    // heading_ is a member so that the two heading lines are passed once per file, not once per
    // call.
    for (; heading_ < 2 && lines_.NextLine(line); ++heading_) {}
    while (lines_.NextLine(line)) {
      const RowTexts row = SplitCaptureLine(line);
      if (std::optional<FrameRecord> f =
              clock_ != nullptr ? ParseRow(row, *clock_) : LogFrameOfRow(row, startNs_)) {
        ++counts_.frames;
        frame = *f;
        return true;
      }
      ++counts_.skipped["rows that are not valid CAN frames"];
    }
    // NextLine also returns false on a read error; only error_ tells that from the end.
    if (lines_.Failed()) error_ = lines_.Error();
    return false;
  }

 private:
  CaptureFileReader lines_;
  std::int64_t startNs_;
  std::optional<RowClock> rowClock_;
  RowClock* clock_ = nullptr;  // rowClock_ or one shared by the files of a capture
  int heading_ = 0;
};

class TarvWriter final : public LogWriter {
 public:
  void Write(const FrameRecord& f) override {
    // With a shared origin already set, this file's first row is no reference and gets an ordinary
    // interval stamp.
    const bool reference = !origin_->has_value();
    if (reference) *origin_ = f.timeNs;
    const std::int64_t firstNs = **origin_;
    // Frames earlier than the origin are stamped 0, and parts of a millisecond are dropped:
    // 2,500,000 ns later is 2 ms.
    const std::int64_t sinceMs = f.timeNs > firstNs ? NsBetween(firstNs, f.timeNs) / 1'000'000 : 0;
    // one_ holds a single row at a time, which is why the texts below come from row 0.
    one_.Empty();
    // The first row is the reference, "0", as the first row of a capture.
    one_.AppendFrame(static_cast<std::uint32_t>(rows_), f.direction,
                     reference ? TimeStamp::ReferenceRow()
                               : TimeStamp::Interval(static_cast<std::uint64_t>(sinceMs)),
                     f.frame);
    ++rows_;
    RowTexts texts;
    // One buffer per column keeps a text from being overwritten by the next before WriteRow.
    for (int c = 0; c < kColumnCount; ++c)
      texts[c] = one_.Text(0, static_cast<Column>(c), buffers_[c]);
    writer_.WriteRow(texts);
  }
  FileResult Close() override { return writer_.Close(); }

  CaptureFileWriter writer_;
  std::optional<std::int64_t> ownOrigin_;
  // May be pointed at a caller's origin, but only before the first Write; that origin must then
  // outlive the writer.
  std::optional<std::int64_t>* origin_ = &ownOrigin_;

 private:
  RowSequence one_;
  ColumnBuffer buffers_[kColumnCount];
  std::uint64_t rows_ = 0;
};

}  // namespace

std::unique_ptr<LogReader> MakeTarvReader(std::FILE* file, std::int64_t startNs,
                                          std::size_t readBytes) {
  return std::make_unique<TarvReader>(file, startNs, readBytes, false);
}

std::unique_ptr<LogReader> MakeCaptureRowReader(std::FILE* file, std::size_t readBytes,
                                                RowClock* clock) {
  // The start of 0 is not used, since rows go through the clock.
  return std::make_unique<TarvReader>(file, 0, readBytes, true, clock);
}

std::unique_ptr<LogWriter> MakeTarvWriter(const std::string& path, std::string_view gatewayAddress,
                                          std::string& error, std::optional<std::int64_t>* origin) {
  auto writer = std::make_unique<TarvWriter>();
  if (origin != nullptr) writer->origin_ = origin;
  if (!writer->writer_.Open(path, gatewayAddress)) {
    // Taken before the return destroys the writer that holds it.
    error = writer->writer_.OpenError();
    return nullptr;
  }
  return writer;
}

}  // namespace tarv
