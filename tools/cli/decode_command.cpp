/*
 * Turns the frames of one or more logs into CSV on stdout, one line per decoded signal. Arguments
 * are checked first, then the DBC files are loaded into one decoder, the texts its lines repeat
 * are prepared, and last the inputs are opened. Each frame then runs through the filter, the
 * message lookup and the decoding before its lines go into a buffer. Problems and totals go to
 * stderr, so stdout carries nothing but CSV.
 */
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "cli_filter.h"
#include "cli_input.h"
#include "commands.h"
#include "core/frame_row.h"
#include "dbc/dbc_reader.h"
#include "dbc/signal_decoder.h"
#include "decode_csv.h"

namespace tarv::cli {

const char* const kDecodeHelp =
    R"(usage: tarv-cli decode --dbc FILE [--dbc FILE ...] CAPTURE... [--filter TEXT]
                       [--direction all|receive|send]

Decodes the frames of CAPTURE (a capture file, candump, ASC or PCAP-NG/PCAP log) with the
DBC databases given (a message two of them describe decodes as the first one does; several
CAPTUREs, or a folder, are read as one timeline in order, as stats reads them) and prints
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

int DecodeCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {}, {"--dbc", "--filter", "--direction"});
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "tarv-cli decode: %s (see --help)\n", message.c_str());
    return 2;
  };
  if (!args.Error().empty()) return usage(args.Error());
  if (args.Positional().empty()) return usage("give a CAPTURE file (or several, or a folder)");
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
    // Problems are told before the result is looked at, so a file that fails still has them
    // listed. On their own they do not stop the command.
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

  // Runs parallel to decoder.Messages(): entry k holds the texts of message k. Each entry keeps a
  // pointer to its message, so the decoder has to outlive this vector.
  std::vector<SignalTexts> texts;
  texts.reserve(decoder.Messages().size());
  for (const MessageDecoder& message : decoder.Messages()) texts.emplace_back(message);

  const std::optional<std::vector<std::string>> files = InputFiles(args.Positional());
  if (!files) return 1;
  const FrameInput input = OpenFrameInputs(*files);
  if (!input.reader) return 1;
  const std::string& path = input.name;
  const bool captureFile = input.captureFile;
  LogReader* const reader = input.reader.get();
  std::optional<std::int64_t> originNs;
  CsvOut out;
  const std::string_view header = "time_s,direction,can_id,message,signal,value,unit,text\n";
  // Put does not check bounds, so Room comes first, here as for the signal lines.
  out.Room(header.size());
  out.Put(header);
  std::vector<DecodedSignal> values;
  std::string prefix;
  std::uint64_t decodedFrames = 0, unknownFrames = 0;
  FrameRecord f;
  while (reader->Next(f)) {
    // The origin is taken before the filter runs, so filtering does not shift the times: when a
    // log's first frame at 5.000 s is filtered out, a frame at 5.250 s still prints as 0.250.
    if (!originNs) originNs = captureFile ? 0 : f.timeNs;
    if (!filter->PassesAll() && !filter->Passes(KeyOfRecord(f))) continue;
    const MessageDecoder* message = decoder.Find(f.frame.extended, f.frame.id);
    if (message == nullptr) {
      ++unknownFrames;
      continue;
    }
    ++decodedFrames;
    // Find gives a pointer into the array behind Messages(), so the difference is the message's
    // index, and with it the index into texts.
    const SignalTexts& t = texts[static_cast<std::size_t>(message - decoder.Messages().data())];
    // One slot per signal in the DBC's order, so i below means the same signal in values and in t.
    // The vector is reused from frame to frame.
    values.resize(message->Message().signalList.size());
    message->Decode(f.frame, values);
    // What each of the frame's lines begins with: its time, direction, identifier and message.
    // A log's times may lie further apart than 64 bits can subtract.
    char stamp[64];
    char* at = stamp;
    if (std::int64_t sinceNs = 0; !__builtin_sub_overflow(f.timeNs, *originNs, &sinceNs)) {
      at = PutSeconds(at, sinceNs);
    } else {
      // Two 64-bit times lie less than 2^64 ns apart, about 1.8e10 s, so the text takes at most 16
      // characters of the 48. The max keeps a negative error result from moving `at` backwards.
      at += std::max(
          0, std::snprintf(at, 48, "%.3f",
                           (static_cast<double>(f.timeNs) - static_cast<double>(*originNs)) / 1e9));
    }
    // 6 and 9 are the lengths of the two texts without their terminators. With at most 25
    // characters of time, 8 of identifier and a comma, 43 of stamp's 64 are used.
    at = std::copy_n(f.direction == Direction::Send ? ",Send," : ",Receive,",
                     f.direction == Direction::Send ? 6 : 9, at);
    at = PutCanId(at, f.frame);
    *at++ = ',';
    prefix.assign(stamp, at);
    prefix += t.Name();
    prefix += ',';
    // The length is taken before the padding is added, because PutPadded reads whole blocks of 16:
    // a prefix of 37 bytes is copied as 48, yet only 37 count as written.
    const std::size_t prefixBytes = prefix.size();
    prefix.append(CsvOut::kPadding, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i].decoded) continue;
      // The four paddings counted in Bytes cover the prefix as well as the signal's name, unit and
      // text.
      out.Room(prefixBytes + t.Bytes(i, values[i].raw));
      out.PutPadded(prefix.data(), prefixBytes);
      t.PutSignal(out, i, values[i]);
    }
  }
  // Flushed before the reader's error is looked at, so the lines decoded up to a failure still
  // come out.
  const bool written = out.Flush();
  if (!reader->Error().empty()) {
    std::fprintf(stderr, "tarv-cli: cannot read %s: %s\n", input.FailedIn().c_str(),
                 reader->Error().c_str());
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
  // An input that held only skipped things counts as a failure; one with neither frames nor
  // skipped things does not.
  if (counts.frames == 0 && !counts.skipped.empty()) {
    std::fprintf(stderr, "tarv-cli: no frames found in %s\n", path.c_str());
    return 1;
  }
  // A write can fail in CsvOut's fwrite or only when stdio empties its own buffer, so both are
  // checked before 0 is given.
  return written && std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace tarv::cli
