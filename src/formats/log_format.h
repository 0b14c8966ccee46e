// The log formats Tarv reads and writes, behind one reader and one writer interface:
//   tarv     Tarv's capture file (.txt)
//   candump  candump's log (.log)
//   asc      Vector's ASCII log (.asc)
//   pcapng   PCAP-NG with SocketCAN frames (.pcapng); classic PCAP (.pcap) is read too
// A reader never stops at a line or packet it cannot take: it skips it and counts it by kind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/capture_file.h"
#include "formats/log_frame.h"

namespace tarv {

enum class LogFormat { Tarv, Candump, Asc, Pcapng };

std::string_view LogFormatName(LogFormat format);
std::optional<LogFormat> LogFormatNamed(std::string_view name);
// By the file's extension, case-insensitive; nothing for another one.
std::optional<LogFormat> LogFormatOfPath(std::string_view path);
// By the file's first bytes: the PCAP-NG and PCAP magic numbers, a capture file's
// identification line, an ASC header word, a candump line. Nothing for anything else, with
// `foreign` naming a log format Tarv knows of but does not read ("a BLF log") when it is one.
// No bytes at all read as a capture file of no rows.
std::optional<LogFormat> RecogniseLogFormat(std::string_view head, std::string* foreign = nullptr);
// Why a file no reader recognises cannot be read, for "cannot open FILE: ...".
std::string UnrecognisedLogText(std::string_view foreign);

// An input opened once: a file, a pipe, a FIFO, /dev/stdin. Its first bytes were peeked at to
// recognise its format and are read again from the stream, which is at its start.
struct LogInput {
  std::FILE* file = nullptr;  // the caller's, to hand to a reader or to close
  LogFormat format = LogFormat::Tarv;
  bool regular = false;  // a file on disk (it has a modification time and can be read again)
};
// Opens `path` in `format`, or in the format its first bytes show when none is given; nothing
// with `error` set when it cannot be opened or no reader recognises it.
std::optional<LogInput> OpenLogInput(const std::string& path, std::optional<LogFormat> format,
                                     std::string& error);

class LogReader {
 public:
  virtual ~LogReader() = default;
  // The next frame; false at the end, or at a read error or a file that is not of the format
  // (Error() then says why).
  virtual bool Next(FrameRecord& frame) = 0;
  const ReadCounts& Counts() const { return counts_; }
  const std::string& Error() const { return error_; }

 protected:
  ReadCounts counts_;
  std::string error_;
};

// The reader of an open file, which it then owns. `startNs` is when the interval stamps of a
// capture file count from; text is read `readBytes` at a time.
std::unique_ptr<LogReader> MakeLogReader(LogFormat format, std::FILE* file, std::int64_t startNs,
                                         std::size_t readBytes = std::size_t{1} << 20);
// Opens `path` as OpenLogInput does, with the reader of its format; `opened` is told which.
std::unique_ptr<LogReader> OpenLogReader(const std::string& path, std::optional<LogFormat> format,
                                         std::int64_t startNs, std::string& error,
                                         LogFormat* opened = nullptr);

class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void Write(const FrameRecord& frame) = 0;
  // Ends the file; the result says whether all of it was written.
  virtual FileResult Close() = 0;
  // Frames whose length code 9 to 15 the format could not hold: written with 8, the bytes
  // such a frame carries.
  std::uint64_t LengthCodesWrittenAs8() const { return codesAs8_; }

 protected:
  std::uint64_t codesAs8_ = 0;
};

struct LogWriterOptions {
  // candump's "_X" suffix for a length code above 8 (can-utils reads it; python-can 4.1 does
  // not, so it is asked for).
  bool keepLengthCodes = false;
};

// Creates `path` (truncating it). A capture file's line 1 names `gatewayAddress`.
std::unique_ptr<LogWriter> CreateLogWriter(const std::string& path, LogFormat format,
                                           std::string_view gatewayAddress, std::string& error,
                                           LogWriterOptions options = {});

}  // namespace tarv
