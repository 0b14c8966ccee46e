/*
 * Turns the command line into a SimOptions and builds from it the configuration image the gateway
 * starts with. ParseSimOptions looks each argument up in two tables, one of options with a value
 * and one of plain flags, whose handlers write straight into the result. The first argument that
 * fails ends the parse with a message in ParseResult::error, so the options are to be used only
 * when that is empty. The address in the discovery reply is settled after the last argument, so
 * --bind counts wherever it stands.
 */
#include "sim_options.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/text_rules.h"
#include "frame_line.h"
#include "link/gateway_frame.h"
#include "net/big_endian.h"
#include "net/socket.h"

namespace tarv::sim {
namespace {

template <typename T>
bool Number(const std::string& text, T& value, int base = 10) {
  return ParseWhole(text, value, base);
}

bool Port(const std::string& text, std::uint16_t& port) { return Number(text, port); }

bool Address(const std::string& text) { return net::ParseIpv4(text).has_value(); }

// Each failure leaves a message in error, which is the parse result's own, so it takes the place
// of the general "bad value" text.
bool ReadList(const std::string& path, std::vector<CanFrame>& frames, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the frame list " + path;
    return false;
  }
  constexpr std::size_t kMaxListBytes = 16 << 20;
  // One byte over the limit is asked for: a file of exactly 16777216 bytes passes, while a larger
  // one fills all 16777217 and is refused without being read to its end.
  std::string text(kMaxListBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail bit, which is normal here; gcount gives
  // the bytes that arrived, and the zero padding is cut off.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxListBytes) {
    error = "the frame list " + path + " is larger than 16 MiB";
    return false;
  }
  if (!ParseFrameList(text, frames, error)) {
    error = path + ", " + error;
    return false;
  }
  // FrameGenerator turns an empty list into the counting pattern, so without this check the user
  // would get frames that were never asked for.
  if (frames.empty()) {
    error = "the frame list " + path + " holds no frame";
    return false;
  }
  return true;
}

// Six pairs of digits and five separators make 17 characters. Pair i starts at 3 * i with its
// separator at 3 * i + 2, so pair 4 is at 12 and its separator at 14. A failure part-way leaves
// the earlier bytes of mac written.
bool Mac(const std::string& text, std::array<std::uint8_t, 6>& mac) {
  if (text.size() != 17) return false;
  for (int i = 0; i < 6; ++i) {
    const std::string pair = text.substr(static_cast<std::size_t>(3 * i), 2);
    if (i < 5 && text[static_cast<std::size_t>(3 * i + 2)] != ':' &&
        text[static_cast<std::size_t>(3 * i + 2)] != '-') {
      return false;
    }
    if (!Number(pair, mac[static_cast<std::size_t>(i)], 16)) return false;
  }
  return true;
}

}  // namespace

// Fills the whole image first and then overwrites the fields the options govern; the other order
// would wipe them out. With the 63 bytes the help text names, the pattern runs from 0x40 to 0x7E.
GatewayConfigBlock SimOptions::InitialImage() const {
  GatewayConfigBlock image;
  // Bytes the monitor only carries get a recognisable non-zero pattern.
  for (std::size_t i = 0; i < image.bytes.size(); ++i) {
    image.bytes[i] = static_cast<std::uint8_t>(0x40 + i);
  }
  image.bytes[GatewayConfigBlock::kCodeAt] = kQueryConfigCode;
  image.bytes[GatewayConfigBlock::kBaudRateAt] = baud;
  image.bytes[GatewayConfigBlock::kWorkModeAt] = static_cast<std::uint8_t>(mode);
  image.SetDataPort(dataPort);
  image.SetLocalPort(localPort);
  image.bytes[GatewayConfigBlock::kTimeStampsAt] = stamped ? 1 : 0;
  return image;
}

// Options are taken left to right, so a repeated one keeps its last value. --help does not end the
// parse: an unknown option after it still gives an error.
ParseResult ParseSimOptions(const std::vector<std::string>& args) {
  ParseResult result;
  SimOptions& o = result.options;
  using Handler = std::function<bool(const std::string&)>;
  // The inner lambda refers to the field itself, so the field must outlive the table. The
  // assignment yields true, the bool a Handler has to return.
  auto flag = [](bool& target) { return [&target](const std::string&) { return target = true; }; };
  // A handler returns false to refuse its value. Several store the text before checking it, so a
  // refused value can remain in the options.
  const std::map<std::string, Handler> withValue = {
      {"--bind",
       [&](const std::string& v) {
         o.bind = v;
         return Address(v);
       }},
      {"--discovery-bind",
       [&](const std::string& v) {
         o.discoveryBind = v;
         return Address(v);
       }},
      {"--discovery-port", [&](const std::string& v) { return Port(v, o.discoveryPort); }},
      {"--config-port", [&](const std::string& v) { return Port(v, o.configPort); }},
      {"--data-port", [&](const std::string& v) { return Port(v, o.dataPort); }},
      {"--mode",
       [&](const std::string& v) { return Number(v, o.mode) && o.mode >= 0 && o.mode < 256; }},
      {"--peer",
       [&](const std::string& v) {
         o.peer = v;
         return Address(v);
       }},
      {"--local-port", [&](const std::string& v) { return Port(v, o.localPort); }},
      {"--stamp-start", [&](const std::string& v) { return Number(v, o.stampStart); }},
      {"--baud", [&](const std::string& v) { return Number(v, o.baud); }},
      {"--restart-delay-ms",
       [&](const std::string& v) { return Number(v, o.restartDelayMs) && o.restartDelayMs >= 0; }},
      {"--rate",
       [&](const std::string& v) {
         // Being at eof after the read means the whole text was the number: 250.5 passes, while
         // 250/s stops at the slash and is refused.
         std::istringstream in(v);
         return static_cast<bool>(in >> o.rate) && in.eof() && o.rate > 0 && o.rate <= 1e8;
       }},
      {"--count", [&](const std::string& v) { return Number(v, o.count); }},
      {"--seed", [&](const std::string& v) { return Number(v, o.seed); }},
      {"--datagram-records",
       [&](const std::string& v) {
         // 0 cannot be given, since the field's default of 0 stands for the automatic choice;
         // leaving the option out keeps it.
         return Number(v, o.datagramRecords) && o.datagramRecords >= 1 && o.datagramRecords <= 85;
       }},
      {"--pattern",
       [&](const std::string& v) {
         if (v == "counting")
           o.pattern = PatternKind::Counting;
         else if (v == "random")
           o.pattern = PatternKind::Random;
         else if (v == "uds" || v == "j1939" || v == "uds+j1939") {
           o.pattern = PatternKind::Protocols;
           // The order is uds, j1939: "uds" gives {true, false}, "j1939" gives {false, true} and
           // "uds+j1939" gives {true, true}.
           o.protocols = {v != "j1939", v != "uds"};
         } else if (v.starts_with("list:")) {
           o.pattern = PatternKind::List;
           // Cuts off the 5 characters of "list:" and reads the file during the parse, so a bad
           // file ends it like any other bad value.
           return ReadList(v.substr(5), o.list, result.error);
         } else
           return false;
         return true;
       }},
      {"--record-received",
       [&](const std::string& v) {
         o.recordReceived = v;
         return !v.empty();
       }},
      {"--device-type",
       [&](const std::string& v) {
         std::uint32_t type = 0;
         // Exactly eight digits, so that each of the four bytes is spelt out. They are stored in
         // the order typed: 0F010000 becomes 0F 01 00 00.
         if (v.size() != 8 || !Number(v, type, 16)) return false;
         net::WriteBig32(o.reply.deviceType.data(), type);
         return true;
       }},
      {"--serial", [&](const std::string& v) { return Number(v, o.reply.serialNumber); }},
      {"--version",
       [&](const std::string& v) {
         // The parts on either side of the first dot are separate whole numbers, not a decimal
         // fraction: 1.10 is major 1, minor 10.
         const std::size_t dot = v.find('.');
         return dot != std::string::npos && Number(v.substr(0, dot), o.reply.majorVersion) &&
                Number(v.substr(dot + 1), o.reply.minorVersion);
       }},
      {"--mac", [&](const std::string& v) { return Mac(v, o.reply.mac); }},
      {"--report-address",
       [&](const std::string& v) {
         o.reportAddress = v;
         return Address(v);
       }},
      {"--password", [&](const std::string& v) { return Number(v, o.reply.password); }},
      {"--state", [&](const std::string& v) { return Number(v, o.reply.workingState); }},
      {"--query-reply-code",
       [&](const std::string& v) {
         // Parsed into a plain local first, so the optional stays empty on a bad value and a code
         // of 00 stays distinct from no code given.
         std::uint8_t code = 0;
         if (!Number(v, code, 16)) return false;
         o.queryReplyCode = code;
         return true;
       }},
      {"--query-reply-bytes",
       [&](const std::string& v) {
         std::size_t n = 0;
         if (!Number(v, n) || n > 100) return false;
         o.queryReplyBytes = n;
         return true;
       }},
      {"--close-after",
       [&](const std::string& v) { return Number(v, o.closeAfter) && o.closeAfter > 0; }},
      {"--trailing-bytes",
       [&](const std::string& v) {
         return Number(v, o.trailingBytes) && o.trailingBytes > 0 &&
                o.trailingBytes < kStampedFrameSize;
       }},
      {"--stall-reads-ms",
       [&](const std::string& v) { return Number(v, o.stallReadsMs) && o.stallReadsMs >= 0; }},
      {"--config-idle-ms",
       [&](const std::string& v) { return Number(v, o.configIdleMs) && o.configIdleMs > 0; }},
      {"--foreign-address",
       [&](const std::string& v) {
         o.foreignAddress = v;
         return Address(v);
       }},
  };
  // These take no value, so they have a table of their own: the loop must know from the name alone
  // whether to consume the next argument.
  const std::map<std::string, Handler> flags = {
      {"--stamped", flag(o.stamped)},
      {"--flat-out", flag(o.flatOut)},
      {"--query-no-reply", flag(o.queryNoReply)},
      {"--refuse-writes", flag(o.refuseWrites)},
      {"--split-writes", flag(o.splitWrites)},
      {"--zero-datagrams", flag(o.zeroDatagrams)},
      {"--foreign-datagrams", flag(o.foreignDatagrams)},
      {"--help", flag(result.help)},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (auto f = flags.find(arg); f != flags.end()) {
      f->second(arg);
      continue;
    }
    const auto v = withValue.find(arg);
    if (v == withValue.end()) {
      result.error = "unknown option " + arg;
      return result;
    }
    // Checked before the ++i below, which would read past the end if the last argument were an
    // option that needs a value.
    if (i + 1 >= args.size()) {
      result.error = arg + " needs a value";
      return result;
    }
    // The next argument is the value whatever it looks like: "--bind --help" tries --help as an
    // address and fails. The increment keeps the loop from reading the value as an option.
    const std::string& value = args[++i];
    if (!v->second(value)) {
      // A message already there comes from ReadList and says more, so it is kept.
      if (result.error.empty()) result.error = "bad value for " + arg + ": " + value;
      return result;
    }
  }
  if (o.reportAddress.empty()) o.reportAddress = o.bind;
  const auto reported = net::ParseIpv4(o.reportAddress).value_or(0);
  for (int i = 0; i < 4; ++i) {
    // The lowest byte of the number goes first: 0x7F000001 is stored as 01 00 00 7F.
    o.reply.ipv4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reported >> (8 * i));
  }
  return result;
}

// The text is a literal with static storage, so the caller must not free it. Its defaults and
// ranges are typed by hand: a changed initialiser in SimOptions or a changed handler needs the
// same change here.
const char* SimHelpText() {
  return R"(tarv-gateway-sim: a stand-in for a CAN-to-Ethernet gateway, on the wire like the device.

It answers discovery (UDP), serves and stores its 63-byte configuration image (TCP), restarts
on request, runs the data link in the work mode its image says, generates traffic, and records
what it receives. Ports of 0 take a free port; the ports taken are printed on start-up as
  discovery ADDR:PORT config ADDR:PORT data ADDR:PORT
SIGINT or SIGTERM stops it.

Endpoints
  --bind ADDR               address of the configuration port and the data link (127.0.0.1)
  --discovery-bind ADDR     address of the discovery socket (0.0.0.0, so broadcasts arrive)
  --discovery-port P        discovery port (18800)
  --config-port P           configuration port (18801)

Configuration image (what the gateway starts with)
  --mode 2|3|4              work mode: 2 TCP server, 3 TCP client, 4 UDP (2)
  --data-port P             the gateway's data port (8888)
  --peer ADDR               the monitor's address for modes 3 and 4 (127.0.0.1)
  --local-port P            the monitor's port for modes 3 and 4 (4001)
  --stamped                 records carry a 4-byte millisecond time stamp (17 bytes)
  --stamp-start N           the time stamp at link start, to cross the wrap at 2^32 (0)
  --baud CODE               baud-rate code, 0 1000K ... 7 10K (2: 250K)
  --restart-delay-ms N      how long a restart keeps the gateway away (10000)

Traffic
  --rate FPS                frames per second
  --flat-out                as fast as the link takes them
  --count N                 stop sending after N frames
  --pattern counting|random|list:FILE|uds|j1939|uds+j1939
                            counting identifiers and data (default), random frames, or the
                            frames of FILE over and over, one a line:
                              ID E|S D|R LENGTH [D0 .. D7]    e.g. 18FF50E5 E D 8 01 02 03
                            uds: an ECU on 7E0/7E8 (7DF for all) answers UDS and OBD-II
                            requests over ISO-TP (multi-frame answers wait for the tester's
                            flow control; 22 F190 the VIN, F18C, F187, F195; 22 1234 answers
                            after responsePending; others requestOutOfRange), and a tester of
                            its own asks it something every 700 ms; j1939: address claims,
                            engine and vehicle speed every 100 ms, a DM1 by BAM every second;
                            random frames between them, off those identifiers
  --seed N                  seed of the random pattern (1)
  --datagram-records N      records per datagram in UDP mode (1 at a rate, 80 flat out)
  --record-received FILE    write each frame received on the data link to FILE, one a line:
                            when it arrived (seconds of the monotonic clock, to the
                            microsecond), then the list form above with all eight data bytes

Discovery reply
  --device-type HEX8        device type bytes (0F010000: the supported gateway)
  --serial N                serial number (0)
  --version MAJOR.MINOR     firmware version (0.0)
  --mac AA:BB:CC:DD:EE:FF   MAC address (00:00:00:00:00:00)
  --report-address ADDR     IPv4 address in the reply (the --bind address)
  --password 0|1            password setting (0)
  --state N                 working state, 0 run configurable ... 3 firmware update (0)

Misbehaviour, on purpose
  --query-reply-code HEX    answer a query with this first byte instead of 33
  --query-reply-bytes N     answer a query with N bytes (0 to 100): its first N, or the image
                            followed by bytes of 34 (an answer longer than the image)
  --query-no-reply          never answer a query
  --refuse-writes           answer a written image with a code other than 34
  --split-writes            cut data-link writes at odd byte boundaries
  --close-after N           close the data connection after N frames
  --trailing-bytes N        with --close-after: send N bytes of one more record, then close
  --stall-reads-ms N        read nothing on a data connection for N ms after it opens
  --config-idle-ms N        drop a configuration connection silent for N ms (5000)
  --zero-datagrams          after each UDP datagram, send one that starts with 17 zero bytes
  --foreign-datagrams       after each UDP datagram, send one from --foreign-address
  --foreign-address ADDR    address of the foreign sender (127.0.0.2)

  --help                    this text
)";
}

}  // namespace tarv::sim
