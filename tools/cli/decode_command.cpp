#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>

#include "cli_filter.h"
#include "commands.h"
#include "core/frame_row.h"
#include "dbc/dbc_reader.h"
#include "dbc/signal_decoder.h"
#include "formats/log_format.h"
#include "formats/tarv_log.h"

namespace tarv::cli {

const char* const kDecodeHelp =
    R"(usage: tarv-cli decode --dbc FILE [--dbc FILE ...] CAPTURE [--filter TEXT]
                       [--direction all|receive|send]

Decodes the frames of CAPTURE (a capture file, candump, ASC or PCAP-NG/PCAP log) with the
DBC databases given (a message two of them describe decodes as the first one does) and prints
CSV: a header line, then one line per decoded signal, in row order and each message's signals
in the DBC's order:
  time_s,direction,can_id,message,signal,value,unit,text
time_s is a capture file's time as stats counts it (an interval stamp's seconds, a detailed
stamp's from the file's first detailed stamp), or for other logs the seconds after their first
frame, to the millisecond; can_id is as candump writes it (3 hex digits for a standard
identifier, 8 for an extended one); value is the physical value (raw x factor + offset, worked
out as the decimals the DBC writes), printed as the shortest text that reads back as the same
double, and an integer signal of factor 1 with all its digits; text is the value table's text
for the raw value, or empty. Frames of messages the databases do not describe, signals the
frame is too short for and multiplexed signals whose multiplexor value is not on are left
out. What the DBC files hold that could not be read is told on stderr;
the exit status is 1 when a DBC or CAPTURE could not be read at all, 2 for bad arguments.
)";

namespace {

// Decode writes many millions of lines: each is put together in a buffer of its own, written
// out a megabyte at a time, and never goes through printf's format parsing.
class CsvOut {
 public:
  CsvOut() { buffer_.reserve(kFlushBytes + 4096); }
  ~CsvOut() { Flush(); }
  void Put(std::string_view text) { buffer_.append(text); }
  void Put(char c) { buffer_.push_back(c); }
  template <typename T>
  void Number(T value) {
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    buffer_.append(text, r.ptr);
  }
  // A CSV field, quoted when it holds a comma, a quote or a line break.
  void Field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
      buffer_.append(text);
      return;
    }
    buffer_.push_back('"');
    for (const char c : text) {
      if (c == '"') buffer_.push_back('"');
      buffer_.push_back(c);
    }
    buffer_.push_back('"');
  }
  void EndLine() {
    buffer_.push_back('\n');
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  bool Flush() {
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size())
      failed_ = true;
    buffer_.clear();
    return !failed_;
  }
  bool Failed() const { return failed_; }

 private:
  static constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
  std::string buffer_;
  bool failed_ = false;
};

// Seconds to the millisecond, rounded half away from zero, as "%.3f" prints them but without
// the detour through a double: "12.345", "-0.500".
void PutSeconds(CsvOut& out, std::int64_t ns) {
  const bool negative = ns < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const std::uint64_t ms = magnitude / 1'000'000 + (magnitude % 1'000'000 >= 500'000 ? 1 : 0);
  if (negative && ms != 0) out.Put('-');
  out.Number(ms / 1000);
  const auto fraction = static_cast<unsigned>(ms % 1000);
  const char digits[] = {'.', static_cast<char>('0' + fraction / 100),
                         static_cast<char>('0' + fraction / 10 % 10),
                         static_cast<char>('0' + fraction % 10)};
  out.Put(std::string_view(digits, 4));
}

// As candump writes it: 8 hex digits for an extended identifier, 3 for a standard one.
void PutCanId(CsvOut& out, const CanFrame& frame) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char text[8];
  const int digits = frame.extended ? 8 : 3;
  for (int i = 0; i < digits; ++i) text[i] = kHex[(frame.id >> (4 * (digits - 1 - i))) & 0xF];
  out.Put(std::string_view(text, static_cast<std::size_t>(digits)));
}

// Exactly: an integer signal taken as it is keeps every one of its 64 bits' digits; any other
// value is the shortest text that reads back as the same double.
void PutValue(CsvOut& out, const DbcSignal& s, const DecodedSignal& d) {
  if (s.valueType == DbcSignal::ValueType::Integer && s.factor == 1.0 && s.offset == 0.0) {
    if (s.isSigned) {
      out.Number(d.raw);
    } else {
      out.Number(static_cast<std::uint64_t>(d.raw));
    }
  } else {
    out.Number(d.value);
  }
}

// What every line of a message's signals repeats, made once: its name and its signals' names
// and units as CSV fields.
struct MessageTexts {
  std::string name;
  std::vector<std::string> signalNames, units;
};
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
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

  std::vector<MessageTexts> texts;
  texts.reserve(decoder.Messages().size());
  for (const MessageDecoder& message : decoder.Messages()) {
    MessageTexts& t = texts.emplace_back();
    t.name = CsvField(message.Message().name);
    for (const DbcSignal& s : message.Message().signalList) {
      t.signalNames.push_back(CsvField(s.name));
      t.units.push_back(CsvField(s.unit));
    }
  }

  const std::string path = args.Positional()[0];
  std::string error;
  const std::optional<LogInput> input = OpenLogInput(path, std::nullopt, error);
  if (!input) {
    std::fprintf(stderr, "tarv-cli: cannot open %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // A capture file's rows count time as stats and the table count it; another log's stamps are
  // times of day, counted here from its first frame.
  const bool captureFile = input->format == LogFormat::Tarv;
  const std::unique_ptr<LogReader> reader = captureFile
                                                ? MakeCaptureRowReader(input->file)
                                                : MakeLogReader(input->format, input->file, 0);
  std::optional<std::int64_t> originNs;
  CsvOut out;
  out.Put("time_s,direction,can_id,message,signal,value,unit,text");
  out.EndLine();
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
    const MessageTexts& t = texts[static_cast<std::size_t>(message - decoder.Messages().data())];
    values.resize(m.signalList.size());
    message->Decode(f.frame, values);
    // A log's times may lie further apart than 64 bits can subtract.
    std::int64_t sinceNs = 0;
    char farText[48] = "";
    if (__builtin_sub_overflow(f.timeNs, *originNs, &sinceNs)) {
      std::snprintf(farText, sizeof farText, "%.3f",
                    (static_cast<double>(f.timeNs) - static_cast<double>(*originNs)) / 1e9);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i].decoded) continue;
      if (farText[0] != '\0') {
        out.Put(farText);
      } else {
        PutSeconds(out, sinceNs);
      }
      out.Put(f.direction == Direction::Send ? ",Send," : ",Receive,");
      PutCanId(out, f.frame);
      out.Put(',');
      out.Put(t.name);
      out.Put(',');
      out.Put(t.signalNames[i]);
      out.Put(',');
      PutValue(out, m.signalList[i], values[i]);
      out.Put(',');
      out.Put(t.units[i]);
      out.Put(',');
      out.Field(message->Text(i, values[i].raw));
      out.EndLine();
    }
  }
  const bool written = out.Flush();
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
  return written && std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace tarv::cli
