/*
 * Reassembles the messages carried by CAN frames and prints each as a CSV line. The options become
 * a protocol choice, identifier pairs and a filter; the inputs are then opened as one reader. Each
 * frame that passes the filter goes to a TransactionReader, which hands back the transactions
 * completed by it, and these are written at once through a growing CsvOut buffer. The time origin
 * is fixed by the first frame and must exist before any line is written. A final Finish call
 * collects what is still pending at the end of the input.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "cli_filter.h"
#include "cli_input.h"
#include "commands.h"
#include "core/text_rules.h"
#include "decode_csv.h"
#include "protocols/protocol_text.h"
#include "protocols/transactions.h"

namespace tarv::cli {

const char* const kTransactionsHelp =
    R"(usage: tarv-cli transactions FILE... [--protocol isotp|uds|obd|j1939|all]
                             [--pair REQ:RESP ...] [--extended-addressing]
                             [--filter TEXT] [--direction all|receive|send]

Reads FILE (a capture file, candump, ASC or PCAP-NG/PCAP log; a pipe or FIFO too; several, or a
folder, as one timeline in order, as stats reads them) and prints the messages its frames
carry as CSV: a header line, then one line per reassembled message or
protocol error, in the order they completed:
  time_s,direction,protocol,can_id,source,target,kind,service,text,length,data

ISO-TP (ISO 15765-2) is read on the 11-bit pairs 7DF (functional), 7E0-7E7 <-> 7E8-7EF and
those --pair adds (hex; 8 digits or above 7FF for 29-bit identifiers), and on 29-bit normal
fixed addressing (18DA<target><source>, functional 18DB<target><source>). With
--extended-addressing the pairs' first data byte is the target address. Its messages are read
as UDS (ISO 14229-1) or OBD-II (SAE J1979) where they are one; each response names the time
since its request. Other 29-bit frames are J1939 parameter groups, transfers by TP.CM and
TP.DT put back together.

--protocol (default all) takes one protocol: isotp shows every ISO-TP message as the
transport carried it; uds and obd show those messages and the transport's errors; j1939 reads
every 29-bit frame as J1939.

time_s is as stats counts it, at the message's last frame; protocol is isotp, uds, obd or
j1939; can_id is the first frame's, as candump writes it; source and target are the addresses
(hex) the protocol names (none for 11-bit pairs; 29-bit: from the identifier; J1939: FF is
global); kind is request, response, negative, broadcast or error; service is the service
identifier or the PGN in hex; length and data are the message's bytes. Errors: a wrong
sequence number, a consecutive frame without a first frame, a new message before the last
one ended, no consecutive frame for 1000 ms (J1939: 750 ms broadcast, 1250 ms connection), a
transfer aborted. Exit status 1 when FILE holds no frame or cannot be read, 2 for bad
arguments.

A filter takes frames before they are put together:
)";

namespace {

int Usage(const std::string& message) {
  std::fprintf(stderr, "tarv-cli transactions: %s (see --help)\n", message.c_str());
  return 2;
}

// Returns the identifier and whether it is extended. "7E8" gives 0x7E8 and false; "18DA10F1" gives
// true, and so does "000007E0", as eight digits mark the extended form even for a small value.
std::optional<std::pair<std::uint32_t, bool>> IdOf(const std::string& text) {
  // Eight hex digits fill exactly 32 bits, so the shifts below cannot push a digit out.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t id = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    id = id << 4 | static_cast<std::uint32_t>(digit);
  }
  const bool extended = text.size() == 8 || id > 0x7FF;
  // An extended identifier has 29 bits, so eight digits can still be too large: "20000000" is
  // refused.
  if (id > 0x1FFFFFFF) return std::nullopt;
  return std::pair{id, extended};
}

// Splits at the first colon, so "7E0:7E8" gives the request 0x7E0 and the response 0x7E8. A second
// colon ends up in the response part and fails there, as it is no hex digit.
std::optional<IsoTpPair> PairOf(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto request = IdOf(text.substr(0, colon)), response = IdOf(text.substr(colon + 1));
  // Both sides must be of the same kind, since the pair stores a single extended flag;
  // "7E0:18DAF110" is refused, as are two equal identifiers.
  if (!request || !response || request->second != response->second ||
      request->first == response->first) {
    return std::nullopt;
  }
  return IsoTpPair{request->first, response->first, request->second};
}

// One line of the CSV.
// `scratch` holds a response's text with its time, kept from line to line.
void PutLine(CsvOut& out, const Transaction& t, std::int64_t sinceNs, std::string& scratch) {
  std::string_view text = t.text;
  if (t.responseNs) {
    scratch.assign(t.text);
    AppendResponseTime(scratch, t);
    // `text` now views `scratch`, which must stay unchanged until the line is finished.
    text = scratch;
  }
  // The writes below go through a bare pointer without checking for space, so the whole line is
  // reserved first: 128 for the fixed columns, twice the text because CSV quoting can double a
  // character, and two digits per data byte. A text of 20 characters with 8 data bytes reserves
  // 128 + 40 + 16 = 184.
  out.Room(128 + 2 * text.size() + 2 * t.data.size());
  char* const begin = out.At();
  char* at = PutSeconds(begin, sinceNs);
  const std::string_view direction = t.direction == Direction::Send ? ",Send," : ",Receive,";
  at = std::copy(direction.begin(), direction.end(), at);
  const std::string_view protocol = ProtocolName(t.protocol);
  at = std::copy(protocol.begin(), protocol.end(), at);
  *at++ = ',';
  CanFrame first;
  first.id = t.canId;
  first.extended = t.extended;
  at = PutCanId(at, first);
  *at++ = ',';
  const auto hex = [&](std::uint32_t value, int digits) {
    // Writes a fixed number of digits, highest first, so leading zeros are kept: 0x0A with two
    // digits gives "0A".
    for (int k = digits - 1; k >= 0; --k) *at++ = kHexDigitText[(value >> (4 * k)) & 0xF];
  };
  // A negative source or target means the message has none, and the column stays empty.
  if (t.source >= 0) hex(static_cast<std::uint32_t>(t.source), 2);
  *at++ = ',';
  if (t.target >= 0) hex(static_cast<std::uint32_t>(t.target), 2);
  *at++ = ',';
  const std::string_view kind = KindName(t.kind);
  at = std::copy(kind.begin(), kind.end(), at);
  *at++ = ',';
  if (t.service) {
    const std::uint32_t service = *t.service;
    // A J1939 service takes four digits, or five when it is above FFFF: 0xFEF1 prints as FEF1 and
    // 0x1F004 as 1F004. The other protocols use two digits.
    hex(service, t.protocol != TransactionProtocol::J1939 ? 2 : service > 0xFFFF ? 5 : 4);
  }
  *at++ = ',';
  at = PutCsvField(at, text);
  *at++ = ',';
  // A 64-bit size has at most 20 digits, so 24 characters suffice and the conversion's error code
  // needs no check.
  at = std::to_chars(at, at + 24, t.data.size()).ptr;
  *at++ = ',';
  for (const std::uint8_t b : t.data) {
    *at++ = kHexDigitText[b >> 4];
    *at++ = kHexDigitText[b & 0xF];
  }
  *at++ = '\n';
  // The buffer learns the length only now, so `begin` has to stay valid through the whole line;
  // Room must not be called again in between.
  out.Advance(static_cast<std::size_t>(at - begin));
}

}  // namespace

int TransactionsCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {"--extended-addressing"},
                  {"--protocol", "--pair", "--filter", "--direction"});
  if (!args.Error().empty()) return Usage(args.Error());
  if (args.Positional().empty()) return Usage("needs a FILE (or several, or a folder)");
  const std::optional<ProtocolChoice> choice = ProtocolChoiceNamed(args.Get("--protocol", "all"));
  if (!choice) return Usage("--protocol takes isotp, uds, obd, j1939 or all");
  IsoTpOptions isoTp;
  isoTp.extendedAddressing = args.Has("--extended-addressing");
  for (const std::string& text : args.All("--pair")) {
    const std::optional<IsoTpPair> pair = PairOf(text);
    if (!pair) {
      return Usage(
          "--pair takes two different hex identifiers of one kind, as 7E0:7E8 or "
          "18DA10F1:18DAF110, not " +
          text);
    }
    isoTp.pairs.push_back(*pair);
  }
  const std::optional<DisplayFilter> filter = FilterOfArgs(args, "transactions");
  if (!filter) return 2;

  const std::optional<std::vector<std::string>> files = InputFiles(args.Positional());
  if (!files) return 1;
  const FrameInput input = OpenFrameInputs(*files);
  if (!input.reader) return 1;
  const std::string& path = input.name;
  const bool captureFile = input.captureFile;
  LogReader* const reader = input.reader.get();
  TransactionReader transactions(*choice, isoTp);
  CsvOut out;
  const std::string_view header =
      "time_s,direction,protocol,can_id,source,target,kind,service,text,length,data\n";
  out.Room(header.size());
  out.Put(header);
  std::optional<std::int64_t> originNs;
  std::uint64_t index = 0, lines = 0, errors = 0;
  std::string scratch;
  // Dereferences originNs, so it may be called only after a frame has been read.
  const auto put = [&](std::span<const Transaction> done) {
    for (const Transaction& t : done) {
      std::int64_t sinceNs = 0;
      // Extreme time stamps can overflow the subtraction; such a line gets the time 0.
      if (__builtin_sub_overflow(t.timeNs, *originNs, &sinceNs)) sinceNs = 0;
      PutLine(out, t, sinceNs, scratch);
      ++lines;
      if (t.kind == TransactionKind::Error) ++errors;
    }
  };
  FrameRecord f;
  while (reader->Next(f)) {
    // A capture file's times already count from its start, so they stay as they are; a log's count
    // from its first frame. This comes before the filter, which therefore cannot shift the times.
    if (!originNs) originNs = captureFile ? 0 : f.timeNs;
    // The index advances for filtered frames as well, so it stays the frame's position in the
    // input.
    const std::uint64_t at = index++;
    if (!filter->PassesAll() && !filter->Passes(KeyOfRecord(f))) continue;
    if (const std::span<const Transaction> done = transactions.Add(f, at); !done.empty()) {
      put(done);
    }
  }
  // Without a frame there is no origin, and `put` could not work out a time.
  if (originNs) {
    put(transactions.Finish());
  }
  // Lines completed before a read error are still written, unlike in stats, which prints nothing
  // in that case.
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
  // The reader counts frames before the filter, so a filter that drops all of them is no failure:
  // the output is then just the header.
  if (counts.frames == 0) {
    std::fprintf(stderr, "tarv-cli: no frames found in %s\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "tarv-cli: %llu frames read, %llu messages, %llu of them errors\n",
               static_cast<unsigned long long>(counts.frames),
               static_cast<unsigned long long>(lines), static_cast<unsigned long long>(errors));
  return written && std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace tarv::cli
