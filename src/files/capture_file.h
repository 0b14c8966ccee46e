// The capture file: the rows of one sequence as fixed-width text.
//
//   line 1  "IP Address:" ADDRESS "                Software Version:" "1.1.0"
//   line 2  the eight column titles, padded like the rows
//   rows    column 0 at offset 0 (width 8), then 8 (28), 36 (28), 64 (16), 80 (16), 96 (16),
//           112 (16) and 128 (the rest): a shorter text is padded with spaces, a longer one is
//           written whole; the Data column is never padded.
// Every line ends with CR CR LF.
//
// Reading takes each line as a text-mode read gives it (CR LF read as LF; a CR followed by
// neither LF nor CR LF ends a line too, so files with CR-only line ends read line by line),
// drops one CR left at its end, and cuts the fields at their offsets: each up to the first space at
// or after its offset, but Format from 80 to 96 less trailing spaces ("Data Frame" holds a space),
// and Data from 128 to the end. Every line after the second is one row, whatever it holds.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/frame_row.h"
#include "core/monitor_log.h"
#include "core/row_sequence.h"
#include "filter/display_filter.h"

namespace tarv {

inline constexpr std::string_view kCaptureFormatVersion = "1.1.0";
inline constexpr std::size_t kColumnOffsets[kColumnCount] = {0, 8, 36, 64, 80, 96, 112, 128};

struct FileResult {
  bool ok = false;
  bool created = false;  // false: the file could not even be created
  std::string reason;    // why it failed, for the user
};

class CaptureFileWriter {
 public:
  CaptureFileWriter() = default;
  ~CaptureFileWriter();
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  // Creates or truncates the file and writes lines 1 and 2.
  bool Open(const std::string& path, std::string_view gatewayAddress);
  // One row line; texts[0] is what column 0 shows.
  void WriteRow(const RowTexts& texts);
  // Closes the file; the result says whether every line reached it.
  FileResult Close();
  const std::string& OpenError() const { return reason_; }

 private:
  void Fail();
  std::FILE* file_ = nullptr;
  std::string line_;
  std::string reason_;
  bool failed_ = false;
};

// What column 0 of a written row holds.
enum class RowNumbers { Position, OwnNumber };

// Writes rows that offer size() and Text(index, column, buffer) (a RowSequence, the rows a
// search found): column 0 holds each row's position (a sequence) or its own number (search
// results, which keep the numbers the table showed).
template <class Rows>
FileResult WriteCaptureRows(const std::string& path, std::string_view gatewayAddress,
                            const Rows& rows, RowNumbers numbers) {
  CaptureFileWriter writer;
  if (!writer.Open(path, gatewayAddress)) return {false, false, writer.OpenError()};
  ColumnBuffer buffers[kColumnCount];
  RowTexts texts;
  char position[24];
  const int first = numbers == RowNumbers::Position ? 1 : 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (first == 1) texts[0] = {position, WriteUnsigned(position, i)};
    for (int c = first; c < kColumnCount; ++c)
      texts[c] = rows.Text(i, static_cast<Column>(c), buffers[c]);
    writer.WriteRow(texts);
  }
  return writer.Close();
}

// The rows of a sequence, column 0 holding each row's position.
inline FileResult WriteCaptureFile(const std::string& path, std::string_view gatewayAddress,
                                   const RowSequence& rows) {
  return WriteCaptureRows(path, gatewayAddress, rows, RowNumbers::Position);
}
// The active sequence of the log, read under its lock for the whole writing. With a filter that
// does not pass every row only the rows it shows are written, each with its own number.
FileResult WriteActiveRows(MonitorLog& log, const std::string& path,
                           std::string_view gatewayAddress, const DisplayFilter& shown = {});

// The eight fields of one row line (without its LF).
RowTexts SplitCaptureLine(std::string_view line);

// Reads a capture file line by line without holding it in memory. Lines are handed out
// without their line end, as the reader's rules above take them. A line longer than
// kMaxLineBytes is cut there and the rest of it skipped, so no input makes the reader hold
// more than that.
class CaptureFileReader {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

  // `bufferBytes` is the read size; small sizes exercise the refills (fuzzing). From
  // kReadAheadBytes on, the next read of a regular file runs on a helper thread while the lines
  // before it are handed out: copying a file in from the system costs about as much as reading
  // its lines.
  static constexpr std::size_t kReadAheadBytes = std::size_t{1} << 16;
  explicit CaptureFileReader(std::size_t bufferBytes = std::size_t{1} << 20);
  ~CaptureFileReader();
  CaptureFileReader(const CaptureFileReader&) = delete;
  CaptureFileReader& operator=(const CaptureFileReader&) = delete;

  // False with Error() set when the file cannot be opened.
  bool Open(const std::string& path);
  // Reads from a stream the reader then owns (and closes).
  void Attach(std::FILE* file);
  // False at the end of the file, or at a read error (then Failed() and Error() say so).
  bool NextLine(std::string_view& line);

  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  std::uint64_t LinesCut() const { return linesCut_; }
  std::uint64_t BytesRead() const { return bytesRead_; }

 private:
  struct Chunk {
    std::size_t bytes = 0;
    bool end = false;
    int error = 0;  // errno of a failed read
  };
  Chunk Read(char* out) const;
  std::string_view Cut(std::string_view line);
  bool Refill();
  // The read ahead: the helper reads into ahead_ after kAheadRoom bytes, the room for the
  // start of a line that the buffer it becomes continues.
  static constexpr std::size_t kAheadRoom = 4096;
  void StartReadAhead();
  Chunk TakeReadAhead();
  void StopReadAhead();

  std::FILE* file_ = nullptr;
  std::vector<char> ahead_;
  std::thread helper_;
  std::mutex aheadMutex_;
  std::condition_variable aheadChanged_;
  bool aheadWanted_ = false, aheadDone_ = false, helperStopping_ = false;
  bool readAhead_ = false;
  bool aheadInFlight_ = false;  // asked for and not yet taken (the reading thread's own)
  Chunk aheadChunk_;
  std::vector<char> buffer_;
  std::size_t readSize_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside the rest of a line that was cut
  std::string error_;
  std::uint64_t linesCut_ = 0;
  std::uint64_t bytesRead_ = 0;
};

// Whether the first two lines of a file are a capture file's identification and title lines
// (a capture of no rows is such a file and nothing else).
bool IsCaptureHeader(std::string_view line1, std::string_view line2);

// The address line 1 of a capture file names; empty when the line is not of that form.
std::string GatewayAddressOfLine(std::string_view line1);

}  // namespace tarv
