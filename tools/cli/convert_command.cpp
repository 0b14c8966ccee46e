/*
 * Converts one log, or several read as one timeline, into another log format. ConvertCommand
 * checks the options, opens the inputs and settles the start time, then takes one of two paths:
 * capture file to capture file copies rows as text through RowWriter, and everything else passes
 * through ConvertFrames as decoded frames. Both apply the same Range and display filter, and both
 * write to a temporary file that replaces OUT only at Commit, so each error return before that
 * leaves OUT unreplaced.
 */
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli_filter.h"
#include "cli_input.h"
#include "commands.h"
#include "core/row_frame.h"
#include "files/capture_file.h"
#include "files/replacement_file.h"
#include "formats/log_chain.h"
#include "formats/log_format.h"
#include "formats/start_time.h"

namespace tarv::cli {

const char* const kConvertHelp =
    R"(usage: tarv-cli convert IN... OUT [--from auto|tarv|candump|asc|pcapng]
                        [--to tarv|candump|asc|pcapng] [--start-time ISO] [--keep-dlc]
                        [--filter TEXT] [--direction all|receive|send]
                        [--rows FIRST-LAST] [--time FROM-TO]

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
Several INs, or a folder (its files in the order a capture's backups age), are read as one
timeline in order: a capture's backups as one capture file, their interval stamps counted from
the start the last one's time shows. Capture files and other logs are not read together, and a
pipe only on its own.
--rows FIRST-LAST keeps the rows (frames of a log) counted from 0 over the inputs, both ends
included; --time FROM-TO the rows whose times are FROM to TO seconds after the first's (a
capture file's as its stamps count). Either may leave out its end (1000-). Rows kept by a range
or a filter keep their own numbers in a capture file.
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

// Wall-clock time, not a steady clock, because the result serves as the date from which interval
// stamps count.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives status 1, for work that failed; wrong options give 2 through the usage lambda in
// ConvertCommand.
int Fail(const std::string& message) {
  std::fprintf(stderr, "tarv-cli: %s\n", message.c_str());
  return 1;
}

// The rows (counted from 0 over the inputs, as read) or the times (seconds after the first
// row's or frame's) that --rows and --time keep; both ends included.
struct Range {
  // When both ranges are set, a row must lie in both. An unset one lets everything through.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rows;
  std::optional<std::pair<std::int64_t, std::int64_t>> ns;
  bool Keeps(std::uint64_t index, std::optional<std::int64_t> sinceNs) const {
    if (rows && (index < rows->first || index > rows->second)) return false;
    // A row whose stamp gave no time cannot be placed in a time range, so it is dropped. Times
    // before the first row's are negative and fall out too, as a range starts at 0 or later.
    if (ns && (!sinceNs || *sinceNs < ns->first || *sinceNs > ns->second)) return false;
    return true;
  }
  // Nothing after `index` can be kept.
  bool Past(std::uint64_t index) const { return rows && index > rows->second; }
};

// "A-B" or "A-" (to the end) of whole numbers, or of seconds with `seconds`.
bool ParseRange(const std::string& text, bool seconds, Range& range) {
  // The search starts at the second character, so a leading dash is not taken as the separator:
  // "-5" has none and is refused. "60-120.5" splits into "60" and "120.5", and "1000-" into "1000"
  // and an empty end.
  const std::size_t dash = text.find('-', 1);
  if (dash == std::string::npos) return false;
  const std::string from = text.substr(0, dash), to = text.substr(dash + 1);
  if (seconds) {
    const auto ns = [](const std::string& t, std::int64_t& out) {
      char* end = nullptr;
      const double v = std::strtod(t.c_str(), &end);
      // The whole text must be a number, so "1e-3-5", split at its first dash, fails on "1e".
      // Writing !(v >= 0) rather than v < 0 also refuses NaN. The cap of 9e9 seconds keeps the
      // product at 9e18 ns, below the INT64_MAX of about 9.22e18.
      if (t.empty() || t.front() == ' ' || end != t.c_str() + t.size() || !(v >= 0) || v > 9e9)
        return false;
      out = std::llround(v * 1e9);
      return true;
    };
    // An empty end leaves the largest value in place, which means no upper limit. An end below its
    // start is refused, while equal ends keep a single instant.
    std::pair<std::int64_t, std::int64_t> r{0, INT64_MAX};
    if (!ns(from, r.first) || (!to.empty() && !ns(to, r.second)) || r.second < r.first)
      return false;
    range.ns = r;
    return true;
  }
  std::pair<std::uint64_t, std::uint64_t> r{0, UINT64_MAX};
  if (!ParseNumber(from, r.first) || (!to.empty() && !ParseNumber(to, r.second)) ||
      r.second < r.first)
    return false;
  range.rows = r;
  return true;
}

// Writes the rows after IN's two header lines to `path`; false with the reason.
struct Written {
  // read counts the rows taken from the inputs and doubles as the index of the next one. filtered
  // counts only rows that were inside the range but hidden by the filter, so rows outside the
  // range appear in neither rows nor filtered.
  std::uint64_t read = 0, rows = 0, filtered = 0;
};

// The next row of IN that the filter shows and the range keeps.
bool NextShownRow(CaptureFileReader& reader, const DisplayFilter& filter, const Range& range,
                  RowClock& clock, std::optional<std::int64_t>& firstNs, Written& written,
                  RowTexts& texts) {
  std::string_view line;
  // The range is checked before a line is read, so with --rows 0-9 the reading stops after ten
  // rows without touching the eleventh. That also means a read error further on goes unnoticed.
  while (!range.Past(written.read) && reader.NextLine(line)) {
    const std::uint64_t index = written.read++;
    texts = SplitCaptureLine(line);
    std::optional<std::int64_t> sinceNs;
    // Each row is timed before the range is applied, including rows that --rows will drop. The
    // zero point is therefore the first row with a usable stamp: with --rows 10- and --time 0-5,
    // the seconds still count from the start of the input, not from row 10.
    if (range.ns) {
      if (const std::optional<std::int64_t> ns = clock.TimeNs(texts[2])) {
        if (!firstNs) firstNs = *ns;
        sinceNs = *ns - *firstNs;
      }
    }
    if (!range.Keeps(index, sinceNs)) continue;
    if (filter.PassesAll() || filter.Passes(KeyOfRow(texts))) return true;
    ++written.filtered;
  }
  return false;
}

// The rows of the inputs after each one's two heading lines, numbered from 0 unless a filter or
// a range keeps their own numbers.
class RowWriter {
 public:
  // Keeps references only, so the filter and the range must outlive the writer.
  RowWriter(const DisplayFilter& filter, const Range& range) : filter_(filter), range_(range) {}
  bool Open(const std::string& path, const std::string& address, std::string& error) {
    if (writer_.Open(path, address)) return true;
    error = writer_.OpenError();
    return false;
  }
  void Copy(CaptureFileReader& reader) {
    RowTexts texts;
    // Own numbers are kept as soon as a selection is made, even if it happens to let every row
    // through. If rows 5 and 9 pass a filter they stay 5 and 9; without a selection they follow
    // the running count.
    const bool renumber = filter_.PassesAll() && !range_.rows && !range_.ns;
    while (NextShownRow(reader, filter_, range_, clock_, firstNs_, written_, texts)) {
      const std::uint64_t row = written_.rows++;
      // The text in texts[0] lives in position_, so it has to be written before the next row
      // overwrites the buffer. The count is not reset between files, so the second file of a set
      // continues the first one's numbers.
      if (renumber) texts[0] = {position_, WriteUnsigned(position_, row)};
      writer_.WriteRow(texts);
    }
  }
  bool Close(std::string& error) {
    const FileResult result = writer_.Close();
    error = result.reason;
    return result.ok;
  }
  const Written& Counts() const { return written_; }

 private:
  const DisplayFilter& filter_;
  const Range& range_;
  CaptureFileWriter writer_;
  // One clock and one zero point serve all the files, so --time counts over the joined timeline
  // instead of starting again with each file.
  RowClock clock_;
  std::optional<std::int64_t> firstNs_;
  Written written_;
  // The largest 64-bit number, 18446744073709551615, has 20 digits and fits.
  char position_[24];
};

// Frames of any format to any format but a capture file copied whole.
int ConvertFrames(const std::string& in, const std::string& out, std::unique_ptr<LogReader> reader,
                  LogFormat to, const DisplayFilter& filter, const Range& range,
                  LogWriterOptions options) {
  std::string error;
  ReplacementFile output(out);
  if (!output.Create(error)) return Fail("cannot create " + out + ": " + error);
  // The writer opens the temporary path, not OUT; only Commit puts the result in place.
  const std::unique_ptr<LogWriter> writer =
      CreateLogWriter(output.TempPath(), to, "", error, options);
  if (!writer) return Fail("cannot create " + out + ": " + error);
  std::uint64_t written = 0, filtered = 0, index = 0;
  std::optional<std::int64_t> firstNs;
  FrameRecord frame;
  while (!range.Past(index) && reader->Next(frame)) {
    if (!firstNs) firstNs = frame.timeNs;
    std::int64_t sinceNs = 0;
    // A difference too large for 64 bits becomes INT64_MAX. An open-ended --time still keeps such
    // a frame, while a range with an end drops it, since an end is at most 9e18.
    if (__builtin_sub_overflow(frame.timeNs, *firstNs, &sinceNs)) sinceNs = INT64_MAX;
    // The index advances for each frame read, kept or not, so --rows counts input frames rather
    // than written ones.
    if (!range.Keeps(index++, sinceNs)) continue;
    if (!filter.PassesAll() && !filter.Passes(KeyOfRecord(frame))) {
      ++filtered;
      continue;
    }
    writer->Write(frame);
    ++written;
  }
  // The writer is closed before anything is judged, but its result is looked at last: an
  // unreadable input or one without frames is reported in preference to a write error.
  const FileResult result = writer->Close();
  if (!reader->Error().empty()) {
    const auto* chain = dynamic_cast<const LogChain*>(reader.get());
    return Fail("cannot read " + (chain != nullptr ? chain->CurrentPath() : in) + ": " +
                reader->Error() + "; " + out + " was not written");
  }
  const ReadCounts& counts = reader->Counts();
  // Tests the frames read, not those written. A filter or range that keeps none of them still
  // produces an output file and status 0.
  if (counts.frames == 0) {
    const std::string skipped = counts.SkippedKinds();
    return Fail("no frames found in " + in +
                (skipped.empty() ? "" : " (skipped: " + skipped + ")") + "; " + out +
                " was not written");
  }
  if (!result.ok) return Fail("cannot write " + out + ": " + result.reason);
  if (!output.Commit(error)) return Fail("cannot write " + out + ": " + error);
  // The summary is one line built from several prints, ended by the newline below. The temporary
  // strings behind c_str() live until the full call has finished, so the pointers stay valid while
  // printing.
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

// Capture files to a capture file: every row as it is, non-frames too; line 1 carries the
// address of the first file's.
int CopyCaptureFiles(const std::string& in, const std::vector<std::string>& files,
                     const std::string& out, std::FILE* first, const DisplayFilter& filter,
                     const Range& range) {
  ReplacementFile output(out);
  std::string error;
  if (!output.Create(error)) return Fail("cannot create " + out + ": " + error);
  RowWriter writer(filter, range);
  bool header = false;
  std::uint64_t bytesRead = 0, linesCut = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    CaptureFileReader reader;
    // The first file comes as the stream ConvertCommand already opened, because a pipe could not
    // be opened and read a second time. The others are opened here by path, each when its turn
    // comes.
    if (i == 0) {
      reader.Attach(first);
    } else if (!reader.Open(files[i])) {
      return Fail("cannot open " + files[i] + ": " + reader.Error() + "; " + out +
                  " was not written");
    }
    std::string_view line;
    std::string address, line1;
    // Takes the two heading lines off each file so that Copy sees only rows. The first is copied
    // into line1 because line is set anew by the second read, and both are needed for the header
    // check. A file with fewer lines simply ends the loop.
    for (int n = 0; n < 2 && reader.NextLine(line); ++n) {
      if (n == 0) {
        address = GatewayAddressOfLine(line);
        line1 = line;
      } else {
        header = header || IsCaptureHeader(line1, line);
      }
    }
    if (i == 0 && !writer.Open(output.TempPath(), address, error)) {
      return Fail("cannot write " + out + ": " + error);
    }
    writer.Copy(reader);
    if (reader.Failed()) {
      return Fail("cannot read " + (files.size() == 1 ? in : files[i]) + ": " + reader.Error() +
                  "; " + out + " was not written");
    }
    bytesRead += reader.BytesRead();
    linesCut += reader.LinesCut();
  }
  if (!writer.Close(error)) return Fail("cannot write " + out + ": " + error);
  const Written& written = writer.Counts();
  // Tells a capture without rows from a file of another kind. An input with only its two headings,
  // or with no bytes at all, gives an output without rows; bytes that hold neither rows nor a
  // recognised heading in any of the files are refused.
  if (written.read == 0 && bytesRead > 0 && !header) {
    return Fail("no frames found in " + in + "; " + out + " was not written");
  }
  if (!output.Commit(error)) return Fail("cannot write " + out + ": " + error);
  if (written.filtered != 0) {
    std::fprintf(stderr, "tarv-cli: %llu rows that the filter does not show left out\n",
                 static_cast<unsigned long long>(written.filtered));
  }
  if (linesCut != 0) {
    std::fprintf(stderr, "tarv-cli: %llu lines longer than %zu bytes were cut\n",
                 static_cast<unsigned long long>(linesCut), CaptureFileReader::kMaxLineBytes);
  }
  return 0;
}

}  // namespace

int ConvertCommand(const std::vector<std::string>& argv) {
  const Args args(
      argv, {"--keep-dlc"},
      {"--to", "--from", "--start-time", "--filter", "--direction", "--rows", "--time"});
  const auto usage = [](const std::string& message) {
    std::fprintf(stderr, "tarv-cli convert: %s (see --help)\n", message.c_str());
    return 2;
  };
  if (!args.Error().empty()) return usage(args.Error());
  if (args.Positional().size() < 2) return usage("needs IN and OUT");
  // The last positional argument is OUT and all before it are inputs, so forgetting OUT with
  // several inputs makes the last input the output.
  const std::string& out = args.Positional().back();
  Range range;
  if (args.Has("--rows") && !ParseRange(args.Get("--rows"), false, range)) {
    return usage("--rows takes FIRST-LAST or FIRST- of row numbers from 0, as 1000-1999");
  }
  if (args.Has("--time") && !ParseRange(args.Get("--time"), true, range)) {
    return usage("--time takes FROM-TO or FROM- in seconds after the first frame, as 60-120.5");
  }
  // Left empty for auto, which leaves the format to be found for each file; a given name applies
  // to all the inputs.
  std::optional<LogFormat> from;
  if (const std::string name = args.Get("--from", "auto"); name != "auto") {
    from = LogFormatNamed(name);
    if (!from) return usage("--from takes auto, tarv, candump, asc or pcapng");
  }
  // The extension decides first and tarv is the fallback, but an explicit --to overrides both,
  // whatever OUT is called.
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
  const std::optional<std::vector<std::string>> files =
      InputFiles({args.Positional().begin(), args.Positional().end() - 1});
  // InputFiles has already told the reason on stderr, so only the status is left to give.
  if (!files) return 1;
  const std::string in =
      files->size() == 1 ? files->front() : "the " + std::to_string(files->size()) + " inputs";
  // Checked for each file, those found in a folder included, before any output is created. Without
  // it the result would replace one of its own sources.
  for (const std::string& file : *files) {
    if (SameFile(file, out)) return Fail(out + " is " + file + " itself; choose another output");
  }
  // Has to come before ConvertFrames or CopyCaptureFiles creates a temporary file, so that a stop
  // signal finds the cleanup in place.
  InstallTemporaryFileCleanup();
  std::string error;
  std::vector<LogFormat> formats;
  // The later files are opened only to learn their formats and closed again, so a bad one is found
  // before any output is made. The first is opened after them and stays open for reading, which is
  // what lets a single pipe be read once.
  for (std::size_t i = 1; i < files->size(); ++i) {
    const std::optional<LogInput> other = OpenLogInput((*files)[i], from, error);
    if (!other) return Fail("cannot open " + (*files)[i] + ": " + error);
    std::fclose(other->file);
    if (!other->regular) return Fail((*files)[i] + " is a pipe, which can be read only on its own");
    formats.push_back(other->format);
  }
  const std::optional<LogInput> input = OpenLogInput(files->front(), from, error);
  if (!input) return Fail("cannot open " + files->front() + ": " + error);
  // Puts the first format in front so that formats[i] belongs to files[i]; the check below and the
  // chain's lambda both index the two lists together.
  formats.insert(formats.begin(), input->format);
  for (std::size_t i = 1; i < formats.size(); ++i) {
    if ((formats[i] == LogFormat::Tarv) != (formats[0] == LogFormat::Tarv)) {
      // Until a reader or CopyCaptureFiles takes over the stream, each return from here on has to
      // close it itself.
      std::fclose(input->file);
      return Fail(files->front() + " and " + (*files)[i] +
                  " cannot be read as one timeline: a capture file's times count from its start, "
                  "a log's are times of day");
    }
  }
  std::int64_t startNs = 0;
  if (input->format == LogFormat::Tarv) {
    // A file on disk counts from its modification time less its last stamp (the last file's of a
    // capture's backups, whose stamps run on from one start); a pipe, read once, from when the
    // conversion began.
    const std::optional<CaptureStart> start =
        input->regular ? CaptureFileStart(files->back()) : std::optional<CaptureStart>();
    if (start && start->detailed && startTime) {
      std::fclose(input->file);
      return usage("--start-time is for interval stamps; the rows of " + in +
                   " carry their own dates");
    }
    // --start-time comes first, then the start worked out from the file, then the present time. A
    // file modified at 10:00:00 whose last interval stamp is 90 seconds starts at 09:58:30.
    startNs = startTime.value_or(start ? start->startNs : NowNs());
    if (*to == LogFormat::Tarv) {
      return CopyCaptureFiles(in, *files, out, input->file, *filter, range);
    }
  } else if (startTime) {
    std::fclose(input->file);
    return usage("--start-time is for the interval stamps of a capture file; " + in +
                 " is not one");
  }
  LogWriterOptions options;
  options.keepLengthCodes = args.Has("--keep-dlc");
  std::unique_ptr<LogReader> reader = MakeLogReader(input->format, input->file, startNs);
  if (files->size() > 1) {
    // The first file is open already; the others open as their turns come.
    auto opened = std::make_shared<std::unique_ptr<LogReader>>(std::move(reader));
    reader = std::make_unique<LogChain>(
        *files, [opened, paths = *files, formats, startNs](std::size_t i, std::string& why) {
          if (i == 0) return std::move(*opened);
          // Each file gets the same startNs, because the interval stamps of a capture's backups
          // run on from one start.
          return OpenLogReader(paths[i], formats[i], startNs, why);
        });
  }
  return ConvertFrames(in, out, std::move(reader), *to, *filter, range, options);
}

}  // namespace tarv::cli
