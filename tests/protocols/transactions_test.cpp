// Diagnostic sessions and J1939 traffic read back as messages, with a fixture for every way a
// transfer can go wrong.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/monitor_log.h"
#include "formats/candump.h"
#include "protocols/protocol_text.h"
#include "protocols/transaction_log.h"
#include "protocols/transactions.h"

namespace tarv {
namespace {

// Each transaction as "kind protocol can_id src>tgt service: text [data]"; `log` holds candump
// lines, one frame each.
std::vector<std::string> Read(const std::string& log, ProtocolChoice choice = ProtocolChoice::All,
                              const IsoTpOptions& options = {}) {
  // One reader takes the whole log, since open messages and unanswered requests have to last from
  // frame to frame.
  TransactionReader reader(choice, options);
  std::vector<Transaction> done;
  const auto keep = [&](std::span<const Transaction> ts) {
    done.insert(done.end(), ts.begin(), ts.end());
  };
  std::istringstream lines(log);
  std::string line;
  std::uint64_t index = 0;
  while (std::getline(lines, line)) {
    // Blank lines take no index, nor do lines that fail to parse: index++ runs only for a frame
    // handed to the reader.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    FrameRecord f;
    const char* skipped = nullptr;
    if (!ParseCandumpLine(line, f, skipped)) {
      ADD_FAILURE() << "not a frame: " << line;
      continue;
    }
    keep(reader.Add(f, index++));
  }
  // Reports what is still open after the last frame, such as a message lacking its consecutive
  // frames; without this call it would be missing from the result.
  keep(reader.Finish());
  std::vector<std::string> out;
  for (const Transaction& t : done) {
    std::string s(KindName(t.kind));
    s += ' ';
    s += ProtocolName(t.protocol);
    s += ' ';
    AppendHex(s, t.canId, t.extended ? 8 : 3);
    // A negative address means there is none to show. With extended addressing only the target is
    // known, which reads as ">12"; with neither address the field is left out.
    if (t.source >= 0 || t.target >= 0) {
      s += ' ';
      if (t.source >= 0) AppendHex(s, static_cast<std::uint32_t>(t.source), 2);
      s += '>';
      if (t.target >= 0) AppendHex(s, static_cast<std::uint32_t>(t.target), 2);
    }
    // A J1939 service is a parameter group such as F004 and needs four digits; a diagnostic one is
    // a single byte.
    if (t.service) {
      s += ' ';
      AppendHex(s, *t.service, t.protocol == TransactionProtocol::J1939 ? 4 : 2);
    }
    s += ": " + t.text;
    AppendResponseTime(s, t);
    s += " [";
    AppendHexBytes(s, t.data);
    s += ']';
    out.push_back(s);
  }
  return out;
}

using Lines = std::vector<std::string>;

// In the first exchange 0x014 announces 20 bytes: 6 in the first frame and 7 in each of the two
// that follow. The flow control on 7E0 yields no transaction of its own.
TEST(IsoTp, SingleAndMultiFrameMessagesOnEveryAddressing) {
  // A 20-byte answer over a first frame and two consecutive frames with flow control between,
  // padding after the end ignored; the sequence number wraps after 15 in a long message.
  EXPECT_EQ(Read("(0.000) can0 7E0#0322F190AAAAAAAA\n"
                 "(0.010) can0 7E8#101462F190314847\n"
                 "(0.011) can0 7E0#3000000000000000\n"
                 "(0.012) can0 7E8#21434D3832363333\n"
                 "(0.013) can0 7E8#2241303034333532\n",
                 ProtocolChoice::IsoTp),
            (Lines{"request isotp 7E0: 3 bytes [22F190]",
                   "response isotp 7E8: 20 bytes [62F190314847434D383236333341303034333532]"}));

  // The first frame and 16 consecutive ones bring 6 + 112 = 118 bytes, so the 17th is needed for
  // two bytes and its other five are padding.
  std::string log = "(0.000) can0 7E9#1078620102030405\n";  // 120 bytes: FF + 17 CFs
  std::string expected = "620102030405";
  for (int k = 1; k <= 17; ++k) {
    std::string bytes;
    for (int b = 0; b < 7; ++b) AppendHex(bytes, static_cast<std::uint32_t>(k * 7 + b) & 0xFF, 2);
    std::string sn;
    AppendHex(sn, static_cast<std::uint32_t>(0x20 | (k & 0xF)), 2);
    log += "(0.001) can0 7E9#" + sn + bytes + "\n";
    expected += bytes;
  }
  // Two hex digits a byte make 240 characters, which cuts off the padding added in the last round.
  expected.resize(240);
  EXPECT_EQ(Read(log, ProtocolChoice::IsoTp),
            Lines{"response isotp 7E9: 120 bytes [" + expected + "]"});

  // 29-bit normal fixed addressing names source and target; a functional request on 18DB.
  EXPECT_EQ(Read("(0.000) can0 18DB33F1#02010D\n"
                 "(0.005) can0 18DAF110#03410D58\n"),
            (Lines{"request obd 18DB33F1 F1>33 01: Current data: Vehicle speed [010D]",
                   "response obd 18DAF110 10>F1 41: Vehicle speed 88 km/h, 5 ms after the "
                   "request [410D58]"}));

  // A pair of our own, with extended addressing: the first byte is the target.
  IsoTpOptions options;
  // The request identifier comes first, then the response one. The pair makes 6F1 and 612 a
  // request and its answer, and lets the 2 ms between them be measured. In 12 03 22 12 34 the
  // length 3 sits behind the target byte.
  options.pairs.push_back({0x6F1, 0x612});
  options.extendedAddressing = true;
  EXPECT_EQ(Read("(0.000) can0 6F1#1203221234\n"
                 "(0.002) can0 612#F103621234\n",
                 ProtocolChoice::All, options),
            (Lines{"request uds 6F1 >12 22: ReadDataByIdentifier 1234 [221234]",
                   "response uds 612 >F1 62: ReadDataByIdentifier 1234, 2 ms after the request "
                   "[621234]"}));

  // The 32-bit length escape of a first frame.
  std::string big = "(0.000) can0 7E8#1000000010006201\n";
  // A zero 12-bit length is followed by four length bytes, here 0x1000 = 4096, one more than 12
  // bits can hold. That leaves two data bytes in the first frame; the other 4094 need 585 frames
  // of 7, the last with one byte of padding.
  for (int k = 0; k < 585; ++k) {
    std::string sn;
    AppendHex(sn, static_cast<std::uint32_t>(0x20 | ((k + 1) & 0xF)), 2);
    big += "(0.000) can0 7E8#" + sn + "00000000000000\n";
  }
  const Lines escaped = Read(big, ProtocolChoice::IsoTp);
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_TRUE(escaped[0].starts_with("response isotp 7E8: 4096 bytes [6201000000")) << escaped[0];
}

// An error carries the data gathered so far, and with a bad length no more than was announced:
// 1005 with six bytes behind it shows five. A first frame announcing 5 bytes is an error, as those
// would fit a single frame. A gap of 1000 ms still completes the message; 1001 ms does not, and
// the late frame then counts as one without a first frame. The flow control 32 on 7E8 ends the
// message on 7E0, so the error bears the sender's identifier.
TEST(IsoTp, EveryErrorIsToldAndTheNextMessageStillReads) {
  const struct {
    const char* name;
    std::string log;
    Lines expected;
  } cases[] = {
      {"wrong sequence number",
       "(0.000) can0 7E8#100A620102030405\n(0.001) can0 7E8#2306070809101112\n",
       {"error isotp 7E8: sequence error: expected 1, got 3 [620102030405]"}},
      {"consecutive frame without a first frame",
       "(0.000) can0 7E8#2106070809101112\n",
       {"error isotp 7E8: consecutive frame without a first frame [06070809101112]"}},
      {"a new first frame before the last message ended",
       "(0.000) can0 7E8#100A620102030405\n(0.001) can0 7E8#0262F1\n",
       {"error isotp 7E8: new message before the last one ended, got 6 of 10 bytes "
        "[620102030405]",
        "response uds 7E8 62: ReadDataByIdentifier [62F1]"}},
      {"no consecutive frame within 1000 ms, and the answer after that",
       "(0.000) can0 7E8#100A620102030405\n(1.001) can0 7E8#2106070809101112\n",
       {"error isotp 7E8: timeout: message not completed within 1000 ms, got 6 of 10 bytes "
        "[620102030405]",
        "error isotp 7E8: consecutive frame without a first frame [06070809101112]"}},
      {"a consecutive frame 1000 ms on still counts",
       "(0.000) can0 7E8#100A620102030405\n(1.000) can0 7E8#2106070809101112\n",
       {"response isotp 7E8: 10 bytes [62010203040506070809]"}},
      {"single and first frames whose lengths cannot be",
       "(0.000) can0 7E8#0062\n(0.001) can0 7E8#076201\n(0.002) can0 7E8#1005620102030405\n",
       {"error isotp 7E8: bad length: 0 bytes announced []",
        "error isotp 7E8: bad length: 7 bytes announced [6201]",
        "error isotp 7E8: bad length: 5 bytes announced [6201020304]"}},
      {"the receiver's flow control refuses",
       "(0.000) can0 7E0#1100360102030405\n(0.001) can0 7E8#3200000000000000\n",
       {"error isotp 7E0: refused by the receiver's flow control, got 6 of 256 bytes "
        "[360102030405]"}},
      {"the input ends inside a message",
       "(0.000) can0 7E8#100A620102030405\n",
       {"error isotp 7E8: message not completed at the end of the input, got 6 of 10 bytes "
        "[620102030405]"}},
  };
  for (const auto& c : cases) {
    // That case is read as plain ISO-TP, which shows the bytes undecoded; with All the answer
    // would come out as uds. It is picked by its name, so the text here must change along with the
    // one in the table.
    Lines got = Read(c.log, c.name == std::string("a consecutive frame 1000 ms on still counts")
                                ? ProtocolChoice::IsoTp
                                : ProtocolChoice::All);
    Lines want = c.expected;
    // Spaces go from both sides, so words, numbers and bytes are compared but not the spacing.
    for (std::string& w : want) std::erase(w, ' ');
    for (std::string& g : got) std::erase(g, ' ');
    EXPECT_EQ(got, want) << c.name;
  }
}

// A positive answer has the request's service plus 0x40, as in 10 and 50; a negative one is 7F,
// the service, then the code. Code 78 leaves the request open, so the final answer is timed from
// the request at 0.100 and not from the pending one at 0.105. The last answer names 2E, which
// nothing asked for, and so gets no time although 19 was just requested.
TEST(Uds, ServicesNegativeResponsesAndResponseTimes) {
  EXPECT_EQ(
      Read("(0.000) can0 7E0#021003\n"
           "(0.020) can0 7E8#065003003201F4\n"
           "(0.100) can0 7E0#03221234\n"
           "(0.105) can0 7E8#037F2278\n"  // pending: the request stays open
           "(0.600) can0 7E8#037F2231\n"  // the final answer, 500 ms after
           "(0.700) can0 7E0#043101FF00\n"
           "(0.750) can0 7E8#057101FF0000\n"
           "(0.800) can0 7E0#023E80\n"
           "(0.900) can0 7E0#0219FF\n"     // not a service of the standard
           "(1.000) can0 7E8#037F2E33\n",  // no request for it
           ProtocolChoice::Uds),
      (Lines{"request uds 7E0 10: DiagnosticSessionControl 03 [1003]",
             "response uds 7E8 50: DiagnosticSessionControl 03, 20 ms after the request "
             "[5003003201F4]",
             "request uds 7E0 22: ReadDataByIdentifier 1234 [221234]",
             "negative uds 7E8 7F: negative: ReadDataByIdentifier responsePending (78), 5 ms "
             "after the request [7F2278]",
             "negative uds 7E8 7F: negative: ReadDataByIdentifier requestOutOfRange (31), 500 ms "
             "after the request [7F2231]",
             "request uds 7E0 31: RoutineControl 01 FF00 [3101FF00]",
             "response uds 7E8 71: RoutineControl 01 FF00, 50 ms after the request [7101FF0000]",
             "request uds 7E0 3E: TesterPresent 80 [3E80]",
             "request uds 7E0 19: ReadDTCInformation FF [19FF]",
             "negative uds 7E8 7F: negative: WriteDataByIdentifier securityAccessDenied (33) "
             "[7F2E33]"}));
  // A request sent to all is answered by each ECU, each paired with it.
  EXPECT_EQ(Read("(0.000) can0 7DF#023E00\n(0.010) can0 7E8#027E00\n(0.030) can0 7E9#027E00\n",
                 ProtocolChoice::Uds),
            (Lines{"request uds 7DF 3E: TesterPresent 00 [3E00]",
                   "response uds 7E8 7E: TesterPresent 00, 10 ms after the request [7E00]",
                   "response uds 7E9 7E: TesterPresent 00, 30 ms after the request [7E00]"}));
}

// 1AF9 is 6905, and a quarter of it 1726.25 rpm; 7B is 123, less 40 gives 83 °C; 66 is 102 of 255,
// or 40 %. In the supported mask the highest bit of the first byte stands for PID 01, so BE gives
// 01 and 03 to 07. In 82 the top bit is the MIL and the rest the count. The top two bits of a
// trouble code choose its letter: 0103 is P0103, 43D0 is C03D0. PID 99 has no reading and keeps
// its bytes.
TEST(Obd, PublicPidsTroubleCodesAndTheVin) {
  const struct {
    const char* response;
    const char* text;
  } cases[] = {
      {"03410466", "Engine load 40 %"},
      {"0341057B", "Coolant temperature 83 °C"},
      {"04410C1AF9", "Engine speed 1726.25 rpm"},
      {"03410D3C", "Vehicle speed 60 km/h"},
      {"03410F28", "Intake air temperature 0 °C"},
      {"044110012C", "MAF air flow rate 3 g/s"},
      {"034111FF", "Throttle position 100 %"},
      {"04411F0E10", "Run time since engine start 3600 s"},
      {"03412F80", "Fuel tank level 50.2 %"},
      {"0341460A", "Ambient air temperature -30 °C"},
      {"03415C82", "Engine oil temperature 90 °C"},
      {"064100BE1FA813",
       "PIDs supported 01-20: 01 03 04 05 06 07 0C 0D 0E 0F 10 11 13 15 1C 1F 20"},
      {"06410182070000", "Monitor status MIL on, 2 trouble codes"},
      {"06410C1AF90D3C", "Engine speed 1726.25 rpm; Vehicle speed 60 km/h"},
      {"064302010343D0", "Trouble codes: P0103, C03D0"},
      {"0443010301", "Trouble codes: P0301"},
      {"024700", "Pending trouble codes: none"},
      {"0541994200FF", "PID 99: 4200FF"},
  };
  for (const auto& c : cases) {
    const Lines got = Read(std::string("(0.0) can0 7E8#") + c.response + "\n", ProtocolChoice::Obd);
    ASSERT_EQ(got.size(), 1u) << c.response;
    // The colon before and the bracket after pin the text at both ends, so extra words fail. No
    // request precedes the response, hence no time stands between.
    EXPECT_NE(got[0].find(std::string(": ") + c.text + " ["), std::string::npos)
        << c.response << " read as " << got[0];
  }
  // The answer is timed at its last frame, 53 ms, not at its first one at 50. Its 20 bytes are
  // three leading ones and the 17 characters of the VIN.
  EXPECT_EQ(Read("(0.000) can0 7DF#020902\n"
                 "(0.050) can0 7E8#1014490201314847\n"
                 "(0.051) can0 7DF#3000000000000000\n"
                 "(0.052) can0 7E8#21434D3832363333\n"
                 "(0.053) can0 7E8#2241303034333532\n"
                 "(0.060) can0 7E8#037F0112\n",
                 ProtocolChoice::Obd),
            (Lines{"request obd 7DF 09: Vehicle information: VIN [0902]",
                   "response obd 7E8 49: VIN 1HGCM82633A004352, 53 ms after the request "
                   "[4902013148474"
                   "34D383236333341303034333532]",
                   "negative obd 7E8 7F: negative: Current data subFunctionNotSupported (12) "
                   "[7F0112]"}));
}

// A transfer bears the identifier of the frame that announced it, while its group comes from that
// frame's last three bytes: CA FE 00 is FECA. The DM1 has 10 bytes, so the second packet gives
// three and its FF padding is dropped. When packet 2 is asked for again, the later copy replaces
// the earlier one: the result has A8 to AE, not 08 to 0E.
TEST(J1939, GroupsAddressesAndTransfers) {
  // With a second identifier byte of F0 or more, the third is part of the group and the target is
  // FF; below that the third byte is the target, so 18EA00F9 goes from F9 to 00. Values come
  // lowest byte first: 35 36 is 0x3635 = 13877, which at 0.125 rpm a step is 1734.625. In the
  // address claim the low 21 bits are the identity 12345 and the 11 above them the manufacturer
  // 1024.
  EXPECT_EQ(
      Read("(0.000) can0 0CF00400#FFFFFF3536FFFFFF\n"  // PDU2: broadcast
           "(0.001) can0 18EA00F9#00EE00\n"            // PDU1 to 00: a request
           "(0.002) can0 18EEFF00#393000800A0A0019\n"  // address claim
           "(0.003) can0 18FEEE00#82FFFFFFFFFFFFFF\n"
           "(0.004) can0 18E8F900#0100FFFFFF00EE00\n",  // a NACK to F9
           ProtocolChoice::J1939),
      (Lines{"broadcast j1939 0CF00400 00>FF F004: Engine speed 1734.625 rpm [FFFFFF3536FFFFFF]",
             "request j1939 18EA00F9 F9>00 EA00: Request PGN 60928 (Address Claimed) [00EE00]",
             "broadcast j1939 18EEFF00 00>FF EE00: Address claimed: identity 12345, manufacturer "
             "1024, ECU instance 2, function instance 1, function 10, vehicle system 0, vehicle "
             "system instance 9, industry group 1, fixed address [393000800A0A0019]",
             "broadcast j1939 18FEEE00 00>FF FEEE: Engine coolant temperature 90 °C "
             "[82FFFFFFFFFFFFFF]",
             "negative j1939 18E8F900 00>F9 E800: Acknowledgment: NACK PGN 60928 (Address "
             "Claimed) [0100FFFFFF00EE00]"}));

  // DM1 of two faults by BAM; then a connection-mode transfer with a packet asked for again.
  EXPECT_EQ(
      Read("(0.000) can0 18ECFF00#200A0002FFCAFE00\n"
           "(0.050) can0 18EBFF00#0140006E000003BE\n"
           "(0.100) can0 18EBFF00#02000201FFFFFFFF\n"
           "(1.000) can0 18EC0300#101400030200EF00\n"  // RTS to 03: 20 bytes, 3 packets
           "(1.001) can0 18EC0003#1102010000EF0000\n"  // CTS: 2 from 1
           "(1.002) can0 18EB0300#0101020304050607\n"
           "(1.003) can0 18EB0300#0208090A0B0C0D0E\n"
           "(1.004) can0 18EC0003#1101020000EF0000\n"  // CTS: packet 2 again
           "(1.005) can0 18EB0300#02A8A9AAABACADAE\n"
           "(1.006) can0 18EC0003#1101030000EF0000\n"
           "(1.007) can0 18EB0300#030F101112131415\n"
           "(1.008) can0 18EC0003#13140003FF00EF00\n",  // end of message acknowledged
           ProtocolChoice::J1939),
      (Lines{"broadcast j1939 18ECFF00 00>FF FECA: DM1 SPN 110 FMI 0 OC 3; SPN 190 FMI 2 OC 1 "
             "(MIL on) [40006E000003BE000201]",
             "broadcast j1939 18EC0300 00>03 EF00: PGN 61184 (Proprietary A) "
             "[01020304050607A8A9AAABACADAE0F1011121314]"}));
}

// An abort may come from the receiver, here 03 to 00, yet the error bears the identifier that
// opened the transfer. Five bytes are a bad size because they would fit a plain frame. In the
// timeout log the engine speed frame has nothing to do with the transfer; it only moves the time
// on, to 760 ms after the last packet. Without it the input would end before the timeout could be
// noticed.
TEST(J1939, TransfersThatFailAreTold) {
  const struct {
    const char* name;
    std::string log;
    const char* expected;
  } cases[] = {
      {"sequence", "(0.0) can0 18ECFF00#200E0002FFCAFE00\n(0.01) can0 18EBFF00#02BE000201FFFFFF\n",
       "error j1939 18ECFF00 00>FF FECA: sequence error: expected 1, got 2 []"},
      {"timeout",
       "(0.0) can0 18ECFF00#200E0002FFCAFE00\n(0.01) can0 18EBFF00#01400040006E0003\n"
       "(0.77) can0 0CF00400#FFFFFF3536FFFFFF\n",
       "error j1939 18ECFF00 00>FF FECA: timeout: transfer not completed within 750 ms, got 7 of "
       "14 bytes [400040006E0003]"},
      {"abort", "(0.0) can0 18EC0300#101400030200EF00\n(0.01) can0 18EC0003#FF03FFFFFF00EF00\n",
       "error j1939 18EC0300 00>03 EF00: transfer aborted: a timeout occurred (3), got 0 of 20 "
       "bytes []"},
      {"orphan packet", "(0.0) can0 18EBFF00#02BE000201FFFFFF\n",
       "error j1939 18EBFF00 00>FF EB00: data packet without a transfer [BE000201FFFFFF]"},
      {"bad size", "(0.0) can0 18ECFF00#20050001FFCAFE00\n",
       "error j1939 18ECFF00 00>FF FECA: bad transfer: 5 bytes in 1 packets []"},
      {"new transfer",
       "(0.0) can0 18ECFF00#200E0002FFCAFE00\n(0.01) can0 18EBFF00#01400040006E0003\n"
       "(0.02) can0 18ECFF00#20090002FF00EF00\n",
       "error j1939 18ECFF00 00>FF FECA: new transfer before the last one ended, got 7 of 14 bytes "
       "[400040006E0003]"},
  };
  for (const auto& c : cases) {
    const Lines got = Read(c.log, ProtocolChoice::J1939);
    // Stops here on an empty result, as front() needs an element. Only the first transaction is
    // compared, because some logs give more: the timeout one goes on to an engine speed, and the
    // new transfer is itself left unfinished.
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.front(), c.expected) << c.name;
  }
}

TEST(Transactions, ProtocolChoiceTakesItsOwn) {
  const std::string log =
      "(0.000) can0 7DF#02010C\n(0.001) can0 7E8#04410C1AF9\n(0.002) can0 7E0#021001\n"
      "(0.003) can0 7E8#2106070809101112\n(0.004) can0 18FEF100#FF0001FFFFFFFFFF\n";
  const auto kinds = [&](ProtocolChoice choice) {
    std::string s;
    // Cuts each line at its second space, which leaves the kind and the protocol.
    for (const std::string& line : Read(log, choice))
      s += line.substr(0, line.find(' ', line.find(' ') + 1)) + ";";
    return s;
  };
  EXPECT_EQ(kinds(ProtocolChoice::All),
            "request obd;response obd;request uds;error isotp;broadcast j1939;");
  // Nothing is decoded under this choice, so obd and uds messages alike are called isotp.
  EXPECT_EQ(kinds(ProtocolChoice::IsoTp),
            "request isotp;response isotp;request isotp;error isotp;");
  // The stray consecutive frame has no service to sort it by, so Uds and Obd both show its error,
  // as isotp.
  EXPECT_EQ(kinds(ProtocolChoice::Uds), "request uds;error isotp;");
  EXPECT_EQ(kinds(ProtocolChoice::Obd), "request obd;response obd;error isotp;");
  EXPECT_EQ(kinds(ProtocolChoice::J1939), "broadcast j1939;");
}

}  // namespace
}  // namespace tarv

namespace tarv {
namespace {

// An identifier above 0x7FF makes the frame extended. The length is 8 whatever is passed and the
// rest stays zero, which serves as padding: {0x30} is a whole flow control frame. Pass at most 8
// bytes, as the copy has no bound of its own.
CanFrame Data(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  CanFrame f{id, id > 0x7FF, false, 8, {}};
  std::copy(bytes.begin(), bytes.end(), f.data.begin());
  return f;
}

TEST(TransactionLog, ReadsTheLogsRowsASliceAtATimeAndAcrossASwap) {
  MonitorLog log;
  log.SetLineLimit("4");  // a swap after the fourth row
  const auto add = [&](std::uint64_t ms, const CanFrame& f) {
    MonitorLog::Locked locked = log.Lock();
    locked.AppendFrame(Direction::Receive, TimeStamp::Interval(ms), f);
  };
  add(0, Data(0x7E0, {0x03, 0x22, 0xF1, 0x90}));
  add(10, Data(0x7E8, {0x10, 0x0B, 0x62, 0xF1, 0x90, 0x31, 0x32, 0x33}));
  add(11, Data(0x7E0, {0x30}));
  TransactionLog transactions;
  // The limit counts rows: the two read here complete the request and open the answer. True means
  // there is more to read.
  EXPECT_TRUE(transactions.CatchUp(log, 2));  // one row still unread
  ASSERT_EQ(transactions.Kept().size(), 1u);
  EXPECT_EQ(transactions.Kept()[0].transaction.text, "ReadDataByIdentifier F190");
  EXPECT_EQ(RowsOf(transactions.Kept()[0], log), std::vector<std::uint32_t>{0});
  EXPECT_FALSE(transactions.CatchUp(log, 100));
  // The fourth row fills the sequence: the answer ends in the next one, and counts its rows
  // from 0 there.
  add(12, Data(0x7E8, {0x21, 0x34, 0x35, 0x36, 0x37, 0x38}));
  // The answer now has its 11 bytes, 6 from row 1 and 5 from row 3, and is kept although the
  // fourth row also brought the swap.
  EXPECT_FALSE(transactions.CatchUp(log, 100));
  add(13, Data(0x18FEEE00, {0x82}));
  add(20, Data(0x7E8, {0x03, 0x7F, 0x22, 0x31}));
  EXPECT_FALSE(transactions.CatchUp(log, 100));
  ASSERT_EQ(transactions.Kept().size(), 4u);
  const LoggedTransaction& answer = transactions.Kept()[1];
  EXPECT_EQ(answer.transaction.text, "ReadDataByIdentifier F190 \"12345678\"");
  // Timed from the request at 0 ms to the last consecutive frame at 12 ms, not to the first frame
  // at 10.
  EXPECT_EQ(answer.transaction.responseNs, 12'000'000);
  // Rows 1 to 3 are the first frame, the flow control and the consecutive frame. The coolant row
  // below is number 0 of the new sequence, so an index identifies a row only together with its
  // sequence.
  EXPECT_EQ(answer.transaction.firstIndex, 1u);
  EXPECT_EQ(answer.transaction.lastIndex, 3u);
  EXPECT_EQ(transactions.Kept()[2].transaction.text, "Engine coolant temperature 90 °C");
  EXPECT_EQ(transactions.Kept()[2].transaction.firstIndex, 0u);
  EXPECT_NE(transactions.Kept()[2].sequence, answer.sequence);
  EXPECT_TRUE(RowsOf(answer, log).empty());  // its rows went with their sequence
  // The negative answer has no request left open (its request was answered): no time.
  EXPECT_EQ(transactions.Kept()[3].transaction.text,
            "negative: ReadDataByIdentifier requestOutOfRange (31)");
  // Clear also forgets how far the log was read, so the next CatchUp starts at the beginning of
  // the current sequence. The request and answer of the old one do not come back.
  transactions.Clear();
  EXPECT_TRUE(transactions.Kept().empty());
  EXPECT_FALSE(transactions.CatchUp(log, 100));
  ASSERT_EQ(transactions.Kept().size(), 2u);  // the new sequence's rows, read again
  EXPECT_EQ(transactions.Kept()[1].transaction.text,
            "negative: ReadDataByIdentifier requestOutOfRange (31)");
}

// Transactions are kept in the order they end: the answer at row 4, the stray packet at row 6, the
// DM1 at row 7. The frames of the messages interleave, so the rows of one are not simply the range
// from its first to its last.
TEST(TransactionLog, RowsOfAMessageAreItsFramesAndTheFlowControlBetween) {
  MonitorLog log;
  const auto add = [&](const CanFrame& f) {
    MonitorLog::Locked locked = log.Lock();
    locked.AppendFrame(Direction::Receive, TimeStamp::Interval(1), f);
  };
  add(Data(0x7E8, {0x10, 0x09, 0x62, 0xF1, 0x90, 0x31, 0x32, 0x33}));       // 0
  add(Data(0x123, {}));                                                     // 1
  add(Data(0x7E0, {0x30}));                                                 // 2: flow control
  add(Data(0x18ECFF00, {0x20, 0x0A, 0x00, 0x02, 0xFF, 0xCA, 0xFE}));        // 3: BAM
  add(Data(0x7E8, {0x21, 0x34, 0x35, 0x36}));                               // 4
  add(Data(0x18EBFF00, {0x01, 0x04, 0xFF, 0x6E, 0x00, 0x00, 0x03, 0xBE}));  // 5
  add(Data(0x18EBFF01, {0x02, 0x00, 0x02, 0x01}));                          // 6: another sender
  // The priority is 7 instead of 6, but source and target still match the announcement, so this
  // packet completes the transfer.
  add(Data(0x1CEBFF00, {0x02, 0x00, 0x02, 0x01}));                          // 7
  TransactionLog transactions;
  transactions.CatchUp(log, 100);
  ASSERT_EQ(transactions.Kept().size(), 3u);
  // Row 1 lies inside the range but has an unrelated identifier, and row 3 belongs to the other
  // message; row 2 counts because 7E0 is the partner of 7E8.
  EXPECT_EQ(RowsOf(transactions.Kept()[0], log), (std::vector<std::uint32_t>{0, 2, 4}));
  EXPECT_EQ(transactions.Kept()[1].transaction.text, "data packet without a transfer");
  EXPECT_EQ(RowsOf(transactions.Kept()[1], log), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(transactions.Kept()[2].transaction.text.substr(0, 3), "DM1");
  EXPECT_EQ(RowsOf(transactions.Kept()[2], log), (std::vector<std::uint32_t>{3, 5, 7}));
}

}  // namespace
}  // namespace tarv
