#include <cstdio>

#include "candump.h"
#include "cli_args.h"
#include "commands.h"
#include "files/capture_file.h"

namespace tarv::cli {

const char* const kConvertHelp = R"(usage: tarv-cli convert IN OUT [--to tarv|candump]

Reads the capture file IN and writes it to OUT:
  tarv     (default) again as a capture file, line 1 carrying the address of IN's line 1
  candump  as a candump log, one line per frame: (SECONDS.MICROS) tarv0 ID#DATA
           Rows that are not frames are left out and counted on stderr.
)";

int ConvertCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {}, {"--to"});
  const std::string to = args.Get("--to", "tarv");
  if (!args.Error().empty() || args.Positional().size() != 2 || (to != "tarv" && to != "candump")) {
    std::fprintf(stderr, "tarv-cli convert: %s (see --help)\n",
                 args.Error().empty() ? "needs IN and OUT, and --to tarv or candump"
                                      : args.Error().c_str());
    return 2;
  }
  const std::string& in = args.Positional()[0];
  const std::string& out = args.Positional()[1];
  CaptureFileReader reader;
  if (!reader.Open(in)) {
    std::fprintf(stderr, "tarv-cli: cannot open %s\n", in.c_str());
    return 1;
  }
  std::string_view line;
  std::string address;
  for (int n = 0; n < 2 && reader.NextLine(line); ++n) {
    if (n == 0) address = GatewayAddressOfLine(line);
  }

  if (to == "tarv") {
    CaptureFileWriter writer;
    if (!writer.Open(out, address)) {
      std::fprintf(stderr, "tarv-cli: cannot create %s: %s\n", out.c_str(), writer.OpenError().c_str());
      return 1;
    }
    char position[24];
    for (std::uint64_t i = 0; reader.NextLine(line); ++i) {
      RowTexts texts = SplitCaptureLine(line);
      texts[0] = {position, WriteUnsigned(position, i)};
      writer.WriteRow(texts);
    }
    const FileResult result = writer.Close();
    if (!result.ok) std::fprintf(stderr, "tarv-cli: %s: %s\n", out.c_str(), result.reason.c_str());
    return result.ok ? 0 : 1;
  }

  std::FILE* file = std::fopen(out.c_str(), "w");
  if (file == nullptr) {
    std::fprintf(stderr, "tarv-cli: cannot create %s\n", out.c_str());
    return 1;
  }
  std::uint64_t written = 0, skipped = 0;
  bool ok = true;
  while (reader.NextLine(line)) {
    const auto text = CandumpLine(SplitCaptureLine(line));
    if (!text) {
      ++skipped;
      continue;
    }
    ok = ok && std::fprintf(file, "%s\n", text->c_str()) > 0;
    ++written;
  }
  ok = std::fclose(file) == 0 && ok;
  std::fprintf(stderr, "tarv-cli: %llu frames written, %llu rows that are not frames skipped\n",
               static_cast<unsigned long long>(written), static_cast<unsigned long long>(skipped));
  if (!ok) std::fprintf(stderr, "tarv-cli: could not write %s completely\n", out.c_str());
  return ok ? 0 : 1;
}

}  // namespace tarv::cli
