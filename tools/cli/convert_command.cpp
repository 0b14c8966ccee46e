#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli_filter.h"
#include "commands.h"
#include "core/row_frame.h"
#include "files/capture_file.h"
#include "files/replacement_file.h"
#include "formats/candump.h"

namespace tarv::cli {

const char* const kConvertHelp =
    R"(usage: tarv-cli convert IN OUT [--to tarv|candump] [--filter TEXT]
                        [--direction all|receive|send]

Reads the capture file IN and writes it to OUT:
  tarv     (default) again as a capture file, line 1 carrying the address of IN's line 1
  candump  as a candump log, one line per frame: (SECONDS.MICROS) tarv0 ID#DATA
           Rows that are not valid CAN frames are left out and counted on stderr.
OUT is written under a temporary name and renamed into place when complete, so a failed
conversion leaves no damaged file; OUT may not be IN. The exit status is 0 when IN was read
whole and OUT written.

With a filter only the rows it shows are written; as a capture file each keeps its own row
number in column 0, as the Search Frame dialog's "Save as" writes them, rather than being
numbered from 0:
)";

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "tarv-cli: %s\n", message.c_str());
  return 1;
}

// Writes the rows after IN's two header lines to `path`; false with the reason.
struct Written {
  std::uint64_t read = 0, rows = 0, frames = 0, skipped = 0, filtered = 0;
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

bool WriteCandump(CaptureFileReader& reader, const DisplayFilter& filter, const std::string& path,
                  Written& written, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bool ok = true;
  RowTexts texts;
  while (NextShownRow(reader, filter, written, texts)) {
    ++written.rows;
    const auto text = CandumpLine(texts);
    if (!text) {
      ++written.skipped;
      continue;
    }
    if (ok && std::fprintf(file, "%s\n", text->c_str()) < 0) {
      ok = false;
      error = std::strerror(errno);
    }
    ++written.frames;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  return ok;
}

}  // namespace

int ConvertCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {}, {"--to", "--filter", "--direction"});
  const std::string to = args.Get("--to", "tarv");
  if (!args.Error().empty() || args.Positional().size() != 2 || (to != "tarv" && to != "candump")) {
    std::fprintf(
        stderr, "tarv-cli convert: %s (see --help)\n",
        args.Error().empty() ? "needs IN and OUT, and --to tarv or candump" : args.Error().c_str());
    return 2;
  }
  const std::optional<DisplayFilter> filter = FilterOfArgs(args, "convert");
  if (!filter) return 2;
  const std::string& in = args.Positional()[0];
  const std::string& out = args.Positional()[1];
  if (SameFile(in, out)) return Fail(out + " is " + in + " itself; choose another output");
  CaptureFileReader reader;
  if (!reader.Open(in)) return Fail("cannot open " + in + ": " + reader.Error());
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
  const bool ok = to == "tarv"
                      ? WriteTarv(reader, *filter, output.TempPath(), address, written, error)
                      : WriteCandump(reader, *filter, output.TempPath(), written, error);
  if (reader.Failed())
    return Fail("cannot read " + in + ": " + reader.Error() + "; " + out + " was not written");
  if (!ok) return Fail("cannot write " + out + ": " + error);
  if (written.read == 0 && reader.BytesRead() > 0 && !header) {
    return Fail("no frames found in " + in + "; " + out + " was not written");
  }
  if (!output.Commit(error)) return Fail("cannot write " + out + ": " + error);
  if (to == "candump") {
    std::fprintf(stderr,
                 "tarv-cli: %llu frames written, %llu rows that are not valid CAN frames skipped\n",
                 static_cast<unsigned long long>(written.frames),
                 static_cast<unsigned long long>(written.skipped));
  }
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

}  // namespace tarv::cli
