#include <charconv>
#include <cstdio>
#include <memory>

#include "cli_filter.h"
#include "commands.h"
#include "core/frame_row.h"
#include "dbc/dbc_reader.h"
#include "dbc/signal_decoder.h"
#include "formats/log_format.h"

namespace tarv::cli {

const char* const kDecodeHelp =
    R"(usage: tarv-cli decode --dbc FILE [--dbc FILE ...] CAPTURE [--filter TEXT]
                       [--direction all|receive|send]

Decodes the frames of CAPTURE (a capture file, candump, ASC or PCAP-NG/PCAP log) with the
DBC databases given (a message two of them describe decodes as the first one does) and prints
CSV: a header line, then one line per decoded signal, in row order and each message's signals
in the DBC's order:
  time_s,direction,can_id,message,signal,value,unit,text
time_s is a capture file's time stamp as stats reads it, or for other logs the seconds after
their first frame, to the millisecond; can_id is as candump writes it (3 hex digits for a
standard identifier, 8 for an extended one); value is the physical value (raw x factor +
offset, worked out as the decimals the DBC writes), printed as the shortest text that reads
back as the same double, and an integer signal of factor 1 with all its digits; text is the value table's text for the raw value, or empty. Frames of messages the databases
do not describe, signals the frame is too short for and multiplexed signals whose multiplexor
value is not on are left out. What the DBC files hold that could not be read is told on stderr;
the exit status is 1 when a DBC or CAPTURE could not be read at all, 2 for bad arguments.
)";

namespace {

// As candump writes it: 8 hex digits for an extended identifier, 3 for a standard one.
std::string CanIdText(const CanFrame& frame) {
  char text[16];
  std::snprintf(text, sizeof text, frame.extended ? "%08X" : "%03X", frame.id);
  return text;
}

// Exactly: an integer signal taken as it is keeps every one of its 64 bits' digits; any other
// value is the shortest text that reads back as the same double.
std::string ValueText(const DbcSignal& s, const DecodedSignal& d) {
  char text[32];
  std::to_chars_result r;
  if (s.valueType == DbcSignal::ValueType::Integer && s.factor == 1.0 && s.offset == 0.0) {
    r = s.isSigned ? std::to_chars(text, text + sizeof text, d.raw)
                   : std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(d.raw));
  } else {
    r = std::to_chars(text, text + sizeof text, d.value);
  }
  return std::string(text, r.ptr);
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string Csv(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

int DecodeCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {}, {"--dbc", "--filter", "--direction"});
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "tarv-cli decode: %s (see --help)\n", message.c_str());
    return 2;
  };
  if (!args.Error().empty()) return usage(args.Error());
  if (args.Positional().size() != 1) return usage("give one CAPTURE file");
  const std::vector<std::string> dbcPaths = args.All("--dbc");
  if (dbcPaths.empty()) return usage("give a DBC file with --dbc");
  const std::optional<DisplayFilter> filter = FilterOfArgs(args, "decode");
  if (!filter) return 2;

  std::vector<std::shared_ptr<const DbcDatabase>> databases;
  for (const std::string& path : dbcPaths) {
    auto db = std::make_shared<DbcDatabase>();
    std::vector<std::string> problems;
    std::string error;
    const bool read = ReadDbcFile(path, *db, problems, error);
    for (const std::string& p : problems) std::fprintf(stderr, "tarv-cli: %s\n", p.c_str());
    if (!read) {
      std::fprintf(stderr, "tarv-cli: cannot read %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    if (const std::size_t fd = FdMessageCount(db->messages); fd != 0) {
      std::fprintf(stderr,
                   "tarv-cli: %s: %zu CAN FD messages of more than 8 bytes; a classic CAN bus "
                   "does not carry them\n",
                   path.c_str(), fd);
    }
    databases.push_back(std::move(db));
  }
  const DbcDecoder decoder(std::move(databases));

  const std::string path = args.Positional()[0];
  std::string error;
  LogFormat format = LogFormat::Tarv;
  const std::unique_ptr<LogReader> reader = OpenLogReader(path, std::nullopt, 0, error, &format);
  if (!reader) {
    std::fprintf(stderr, "tarv-cli: cannot open %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  const bool captureFile = format == LogFormat::Tarv;
  std::optional<std::int64_t> originNs;
  std::printf("time_s,direction,can_id,message,signal,value,unit,text\n");
  std::vector<DecodedSignal> values;
  std::uint64_t decodedFrames = 0, unknownFrames = 0;
  FrameRecord f;
  while (reader->Next(f)) {
    if (!originNs) originNs = captureFile ? 0 : f.timeNs;
    if (!filter->PassesAll() && !filter->Passes(KeyOfRecord(f))) continue;
    const MessageDecoder* message = decoder.Find(f.frame.extended, f.frame.id);
    if (message == nullptr) {
      ++unknownFrames;
      continue;
    }
    ++decodedFrames;
    const DbcMessage& m = message->Message();
    values.resize(m.signalList.size());
    message->Decode(f.frame, values);
    // A log's times may lie further apart than 64 bits can subtract.
    std::int64_t sinceNs = 0;
    const double seconds =
        __builtin_sub_overflow(f.timeNs, *originNs, &sinceNs)
            ? (static_cast<double>(f.timeNs) - static_cast<double>(*originNs)) / 1e9
            : static_cast<double>(sinceNs) / 1e9;
    const std::string prefix = std::string(f.direction == Direction::Send ? "Send" : "Receive") +
                               "," + CanIdText(f.frame) + "," + Csv(m.name) + ",";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i].decoded) continue;
      const DbcSignal& s = m.signalList[i];
      std::printf("%.3f,%s%s,%s,%s,%s\n", seconds, prefix.c_str(), Csv(s.name).c_str(),
                  ValueText(s, values[i]).c_str(), Csv(s.unit).c_str(),
                  Csv(message->Text(i, values[i].raw)).c_str());
    }
  }
  if (!reader->Error().empty()) {
    std::fprintf(stderr, "tarv-cli: cannot read %s: %s\n", path.c_str(), reader->Error().c_str());
    return 1;
  }
  const ReadCounts& counts = reader->Counts();
  if (!counts.skipped.empty()) {
    std::fprintf(stderr, "tarv-cli: skipped %s\n", counts.SkippedKinds().c_str());
  }
  std::fprintf(stderr,
               "tarv-cli: %llu frames decoded, %llu of messages the DBC does not describe\n",
               static_cast<unsigned long long>(decodedFrames),
               static_cast<unsigned long long>(unknownFrames));
  if (counts.frames == 0 && !counts.skipped.empty()) {
    std::fprintf(stderr, "tarv-cli: no frames found in %s\n", path.c_str());
    return 1;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace tarv::cli
