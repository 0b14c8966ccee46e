#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli_filter.h"
#include "commands.h"
#include "core/row_frame.h"
#include "files/capture_file.h"
#include "files/replacement_file.h"
#include "formats/log_format.h"
#include "formats/start_time.h"

namespace tarv::cli {

const char* const kConvertHelp =
    R"(usage: tarv-cli convert IN OUT [--from auto|tarv|candump|asc|pcapng]
                        [--to tarv|candump|asc|pcapng] [--start-time ISO] [--keep-dlc]
                        [--filter TEXT] [--direction all|receive|send]

Reads the log IN and writes its frames to OUT, in the formats
  tarv     Tarv's capture file (.txt); to tarv from tarv every row is copied, line 1
           carrying the address of IN's line 1, the rows numbered from 0
  candump  candump's log (.log): (SECONDS.MICROS) tarv0 ID#DATA, " T" after a sent frame
  asc      Vector's ASCII log (.asc): a date header, times in seconds from it, Rx and Tx
  pcapng   PCAP-NG with SocketCAN frames (.pcapng), the direction in each packet's flags;
           classic PCAP (.pcap) is read too
IN's format is --from, or what its first bytes show (a file no reader recognises is refused);
IN may be a pipe or FIFO, read once. OUT's format is --to, or its extension's, or tarv. Frames written as a capture file are numbered from 0 with interval stamps from the
first frame. Lines and packets that hold no classic CAN frame are skipped and counted by kind
on stderr. A classic frame whose length code is 9 to 15 carries 8 bytes: a capture file, ASC
and PCAP-NG (its len8_dlc byte) keep the code; candump writes 8 and the count of such frames
is told, unless --keep-dlc writes the code as candump's "_X" suffix (which can-utils reads and
python-can 4.1 does not). An ASC log's channels are read as one bus, and told when several.
A capture file's interval stamps count from --start-time (ISO 8601, local time unless it
names a zone: 2026-12-16T09:30:00, 2026-12-16T08:30:00Z), by default from IN's modification
time less its last row's seconds (from a pipe, when the conversion began); rows with dated stamps carry their own times and refuse
the option.
OUT is written under a temporary name and renamed into place when complete, so a failed
conversion leaves no damaged file; OUT may not be IN. A link is followed and its target
replaced, keeping its mode; a device, FIFO or terminal is written into directly. SIGINT,
SIGTERM and SIGHUP remove the temporary file. The exit status is 0 when IN was read
whole, held frames (or rows), and OUT was written.

With a filter only the rows it shows are written; as a capture file copied from a capture
file each keeps its own row number in column 0, as the Search Frame dialog's "Save as"
writes them, rather than being numbered from 0:
)";

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "tarv-cli: %s\n", message.c_str());
  return 1;
}

// Writes the rows after IN's two header lines to `path`; false with the reason.
struct Written {
  std::uint64_t read = 0, rows = 0, filtered = 0;
};

// The next row of IN that the filter shows.
bool NextShownRow(CaptureFileReader& reader, const DisplayFilter& filter, Written& written,
                  RowTexts& texts) {
  std::string_view line;
  while (reader.NextLine(line)) {
    ++written.read;
    texts = SplitCaptureLine(line);
    if (filter.PassesAll() || filter.Passes(KeyOfRow(texts))) return true;
    ++written.filtered;
  }
  return false;
}

bool WriteTarv(CaptureFileReader& reader, const DisplayFilter& filter, const std::string& path,
               const std::string& address, Written& written, std::string& error) {
  CaptureFileWriter writer;
  if (!writer.Open(path, address)) {
    error = writer.OpenError();
    return false;
  }
  char position[24];
  RowTexts texts;
  while (NextShownRow(reader, filter, written, texts)) {
    const std::uint64_t row = written.rows++;
    if (filter.PassesAll()) texts[0] = {position, WriteUnsigned(position, row)};
    writer.WriteRow(texts);
  }
  const FileResult result = writer.Close();
  error = result.reason;
  return result.ok;
}

// Frames of any format to any format but a capture file copied whole.
int ConvertFrames(const std::string& in, const std::string& out, const LogInput& input,
                  LogFormat to, std::int64_t startNs, const DisplayFilter& filter,
                  LogWriterOptions options) {
  std::string error;
  const std::unique_ptr<LogReader> reader = MakeLogReader(input.format, input.file, startNs);
  ReplacementFile output(out);
  if (!output.Create(error)) return Fail("cannot create " + out + ": " + error);
  const std::unique_ptr<LogWriter> writer =
      CreateLogWriter(output.TempPath(), to, "", error, options);
  if (!writer) return Fail("cannot create " + out + ": " + error);
  std::uint64_t written = 0, filtered = 0;
  FrameRecord frame;
  while (reader->Next(frame)) {
    if (!filter.PassesAll() && !filter.Passes(KeyOfRecord(frame))) {
      ++filtered;
      continue;
    }
    writer->Write(frame);
    ++written;
  }
  const FileResult result = writer->Close();
  if (!reader->Error().empty()) {
    return Fail("cannot read " + in + ": " + reader->Error() + "; " + out + " was not written");
  }
  const ReadCounts& counts = reader->Counts();
  if (counts.frames == 0) {
    const std::string skipped = counts.SkippedKinds();
    return Fail("no frames found in " + in +
                (skipped.empty() ? "" : " (skipped: " + skipped + ")") + "; " + out +
                " was not written");
  }
  if (!result.ok) return Fail("cannot write " + out + ": " + result.reason);
  if (!output.Commit(error)) return Fail("cannot write " + out + ": " + error);
  std::fprintf(stderr, "tarv-cli: %llu frames read%s; %llu frames written as %s",
               static_cast<unsigned long long>(counts.frames),
               counts.skipped.empty() ? "" : (", skipped " + counts.SkippedKinds()).c_str(),
               static_cast<unsigned long long>(written), std::string(LogFormatName(to)).c_str());
  if (filtered != 0) {
    std::fprintf(stderr, ", %llu that the filter does not show left out",
                 static_cast<unsigned long long>(filtered));
  }
  if (const std::string merged = counts.MergedChannels(); !merged.empty()) {
    std::fprintf(stderr, "; %s", merged.c_str());
  }
  if (writer->LengthCodesWrittenAs8() != 0) {
    std::fprintf(stderr, "; %llu length codes above 8 written as 8 (--keep-dlc keeps them)",
                 static_cast<unsigned long long>(writer->LengthCodesWrittenAs8()));
  }
  std::fprintf(stderr, "\n");
  return 0;
}

// A capture file to a capture file: every row as it is, non-frames too.
int CopyCaptureFile(const std::string& in, const std::string& out, std::FILE* input,
                    const DisplayFilter& filter) {
  CaptureFileReader reader;
  reader.Attach(input);
  std::string_view line;
  std::string address, line1;
  bool header = false;
  for (int n = 0; n < 2 && reader.NextLine(line); ++n) {
    if (n == 0) {
      address = GatewayAddressOfLine(line);
      line1 = line;
    } else {
      header = IsCaptureHeader(line1, line);
    }
  }
  ReplacementFile output(out);
  std::string error;
  if (!output.Create(error)) return Fail("cannot create " + out + ": " + error);
  Written written;
  const bool ok = WriteTarv(reader, filter, output.TempPath(), address, written, error);
  if (reader.Failed())
    return Fail("cannot read " + in + ": " + reader.Error() + "; " + out + " was not written");
  if (!ok) return Fail("cannot write " + out + ": " + error);
  if (written.read == 0 && reader.BytesRead() > 0 && !header) {
    return Fail("no frames found in " + in + "; " + out + " was not written");
  }
  if (!output.Commit(error)) return Fail("cannot write " + out + ": " + error);
  if (written.filtered != 0) {
    std::fprintf(stderr, "tarv-cli: %llu rows that the filter does not show left out\n",
                 static_cast<unsigned long long>(written.filtered));
  }
  if (reader.LinesCut() != 0) {
    std::fprintf(stderr, "tarv-cli: %llu lines longer than %zu bytes were cut\n",
                 static_cast<unsigned long long>(reader.LinesCut()),
                 CaptureFileReader::kMaxLineBytes);
  }
  return 0;
}

}  // namespace

int ConvertCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {"--keep-dlc"},
                  {"--to", "--from", "--start-time", "--filter", "--direction"});
  const auto usage = [](const std::string& message) {
    std::fprintf(stderr, "tarv-cli convert: %s (see --help)\n", message.c_str());
    return 2;
  };
  if (!args.Error().empty()) return usage(args.Error());
  if (args.Positional().size() != 2) return usage("needs IN and OUT");
  const std::string& in = args.Positional()[0];
  const std::string& out = args.Positional()[1];
  std::optional<LogFormat> from;
  if (const std::string name = args.Get("--from", "auto"); name != "auto") {
    from = LogFormatNamed(name);
    if (!from) return usage("--from takes auto, tarv, candump, asc or pcapng");
  }
  std::optional<LogFormat> to = LogFormatOfPath(out).value_or(LogFormat::Tarv);
  if (args.Has("--to")) {
    to = LogFormatNamed(args.Get("--to"));
    if (!to) return usage("--to takes tarv, candump, asc or pcapng");
  }
  std::optional<std::int64_t> startTime;
  if (args.Has("--start-time")) {
    startTime = ParseIsoTime(args.Get("--start-time"));
    if (!startTime) {
      return usage(
          "--start-time takes an ISO 8601 time such as 2026-12-16T09:30:00 or "
          "2026-12-16T08:30:00Z");
    }
  }
  const std::optional<DisplayFilter> filter = FilterOfArgs(args, "convert");
  if (!filter) return 2;
  if (SameFile(in, out)) return Fail(out + " is " + in + " itself; choose another output");
  InstallTemporaryFileCleanup();
  std::string error;
  const std::optional<LogInput> input = OpenLogInput(in, from, error);
  if (!input) return Fail("cannot open " + in + ": " + error);
  std::int64_t startNs = 0;
  if (input->format == LogFormat::Tarv) {
    // A file on disk counts from its modification time less its last stamp; a pipe, read
    // once, from when the conversion began.
    const std::optional<CaptureStart> start =
        input->regular ? CaptureFileStart(in) : std::optional<CaptureStart>();
    if (start && start->detailed && startTime) {
      std::fclose(input->file);
      return usage("--start-time is for interval stamps; the rows of " + in +
                   " carry their own dates");
    }
    startNs = startTime.value_or(start ? start->startNs : NowNs());
    if (*to == LogFormat::Tarv) return CopyCaptureFile(in, out, input->file, *filter);
  } else if (startTime) {
    std::fclose(input->file);
    return usage("--start-time is for the interval stamps of a capture file; " + in +
                 " is not one");
  }
  LogWriterOptions options;
  options.keepLengthCodes = args.Has("--keep-dlc");
  return ConvertFrames(in, out, *input, *to, startNs, *filter, options);
}

}  // namespace tarv::cli
