/*
 * Follows DBC text all the way to plotted points. ParseDbc builds a DbcDatabase and adds a line to
 * the problems for what it skips or finds odd. DbcDecoder finds a message by identifier and hands
 * out its MessageDecoder, which fills the caller's span with one DecodedSignal per signal.
 * SignalHistory keeps the frames a decoder describes and reads one signal back as samples, and
 * ReduceMinMax thins samples to points. Signal and DecodeOne shorten the single-signal cases,
 * while ReferenceRaw works out raw values bit by bit as a second opinion. Random data comes from
 * fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <map>
#include <random>

#include "dbc/dbc_reader.h"
#include "dbc/signal_decoder.h"
#include "dbc/signal_history.h"
#include "dbc/value_text.h"

namespace tarv {
namespace {

// Input of the first two reader tests. Broken starts at bit 60 and would reach bit 67, past the 64
// bits of its message, so it is the one statement meant to be refused. The expected problem gives
// its line as 23, counted from VERSION, so a line added above it changes that text. The identifier
// 2566869221 is 0x98FF50E5: bit 31 marks it as extended and 0x18FF50E5 remains.
const char* const kFixture = R"(VERSION "1.2"

NS_ :
	NS_DESC_
	CM_
	BA_DEF_
	VAL_
	SIG_VALTYPE_

BS_:

BU_: Engine Gateway Dash

BO_ 256 EngineData: 8 Engine
 SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" Gateway,Dash
 SG_ Temp : 16|8@1- (1,-40) [-40|215] "degC" Dash
 SG_ Mode : 31|4@0+ (1,0) [0|15] "" Dash

BO_ 2566869221 Extended_Msg: 8 Gateway
 SG_ Mux M : 0|8@1+ (1,0) [0|255] "" Dash
 SG_ PageA m1 : 8|16@1+ (1,0) [0|65535] "" Dash
 SG_ PageB m2 : 15|16@0- (0.5,0) [0|0] "V" Dash
 SG_ Broken : 60|8@1+ (1,0) [0|0] "" Dash
 SG_ Level : 56|8@1+ (1,0) [0|255] "%" Dash

BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Orphan : 0|8@1+ (1,0) [0|0] "" Vector__XXX

BO_ 512 Floats: 8 Engine
 SG_ Pressure : 0|32@1- (1,0) [0|0] "bar" Dash

BO_TX_BU_ 256 : Engine,Gateway;
CM_ "The database's own comment";
CM_ BO_ 256 "Engine data,
sent every 10 ms";
CM_ SG_ 256 Speed "Crankshaft speed";
CM_ BU_ Engine "the engine ECU";
SIG_GROUP_ 256 Group 1 :
 Speed Temp;
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;
BA_DEF_ SG_ "GenSigStartValue" INT 0 10000;
BA_DEF_DEF_ "GenMsgCycleTime" 100;
BA_ "GenMsgCycleTime" BO_ 256 10;
BA_ "GenSigStartValue" SG_ 256 Speed 5;
VAL_ 256 Mode 0 "Off" 1 "Idle" 2 "Run" ;
VAL_TABLE_ Gears 1 "First" 2 "Second" ;
SIG_VALTYPE_ 512 Pressure : 1;
)";

TEST(DbcReader, ReadsWhatRealFilesCarryAndSkipsTheRest) {
  std::vector<std::string> problems;
  const DbcDatabase db = ParseDbc(kFixture, "bus.dbc", problems);
  EXPECT_EQ(db.version, "1.2");
  EXPECT_EQ(db.nodes, (std::vector<std::string>{"Engine", "Gateway", "Dash"}));
  ASSERT_EQ(db.messages.size(), 3u);  // the placeholder message is no frame's

  const DbcMessage& engine = db.messages[0];
  EXPECT_EQ(engine.id, 256u);
  EXPECT_FALSE(engine.extended);
  EXPECT_EQ(engine.name, "EngineData");
  EXPECT_EQ(engine.sender, "Engine");
  EXPECT_EQ(engine.comment, "Engine data,\nsent every 10 ms");
  EXPECT_EQ(engine.cycleTimeMs, 10);
  ASSERT_EQ(engine.signalList.size(), 3u);
  const DbcSignal& speed = engine.signalList[0];
  EXPECT_EQ(speed.comment, "Crankshaft speed");
  EXPECT_EQ(speed.factor, 0.25);
  EXPECT_EQ(speed.maximum, 16383.75);
  EXPECT_EQ(speed.unit, "rpm");
  EXPECT_EQ(speed.receivers, (std::vector<std::string>{"Gateway", "Dash"}));
  EXPECT_TRUE(engine.signalList[1].isSigned);
  EXPECT_EQ(engine.signalList[1].offset, -40);
  EXPECT_FALSE(engine.signalList[2].intel);
  EXPECT_EQ(engine.signalList[2].values.at(2), "Run");

  const DbcMessage& mux = db.messages[1];
  EXPECT_TRUE(mux.extended);
  EXPECT_EQ(mux.id, 0x18FF50E5u);
  EXPECT_EQ(mux.cycleTimeMs, 100);       // the default
  ASSERT_EQ(mux.signalList.size(), 4u);  // Broken does not fit 8 bytes
  EXPECT_TRUE(mux.signalList[0].multiplexor);
  EXPECT_EQ(mux.signalList[1].multiplexed, 1u);
  EXPECT_EQ(mux.signalList[2].multiplexed, 2u);
  // Level moves up to index 3, because a refused signal leaves no gap in the list.
  EXPECT_EQ(mux.signalList[3].name, "Level");

  // The 1 in the SIG_VALTYPE_ statement makes this 32-bit signal a float, although its SG_ line
  // looks like a signed integer.
  EXPECT_EQ(db.messages[2].signalList[0].valueType, DbcSignal::ValueType::Float);
  // Statements the reader has no use for, such as BO_TX_BU_, SIG_GROUP_ and VAL_TABLE_, are passed
  // over without a problem; Broken accounts for the only one.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0],
            "bus.dbc:23: expected a signal of 1 to 64 bits within 8 bytes; skipped the SG_ "
            "statement");
}

// Line ends of any editor, a byte order mark, and node names over several lines read as the
// plain file does: every message, signal and comment, and no problem more.
TEST(DbcReader, LineEndsAByteOrderMarkAndNodesOverSeveralLines) {
  std::vector<std::string> plainProblems;
  const DbcDatabase plain = ParseDbc(kFixture, "bus.dbc", plainProblems);
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    // Steps past the inserted text before searching on. Otherwise the \n inside a new \r\n would
    // be found again and the loop would not end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"CR LF", replaced(kFixture, "\n", "\r\n")},
      {"CR", replaced(kFixture, "\n", "\r")},
      {"byte order mark", "\xEF\xBB\xBF" + std::string(kFixture)},
      {"nodes over lines",
       replaced(kFixture, "BU_: Engine Gateway Dash", "BU_: Engine\n   Gateway\nDash\n")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    const DbcDatabase db = ParseDbc(c.text, "bus.dbc", problems);
    // The node names over three more lines move the problem three lines down.
    EXPECT_EQ(problems,
              c.text.find("BU_: Engine\n") == std::string::npos
                  ? plainProblems
                  : std::vector<std::string>{replaced(plainProblems.at(0), ":23:", ":26:")})
        << c.name;
    EXPECT_EQ(db.nodes, plain.nodes) << c.name;
    ASSERT_EQ(db.messages.size(), plain.messages.size()) << c.name;
    for (std::size_t m = 0; m < db.messages.size(); ++m) {
      EXPECT_EQ(db.messages[m].name, plain.messages[m].name) << c.name;
      EXPECT_EQ(db.messages[m].signalList.size(), plain.messages[m].signalList.size()) << c.name;
    }
    // A line end inside a quoted comment becomes \n as well, whatever the file uses.
    EXPECT_EQ(db.messages[0].comment, "Engine data,\nsent every 10 ms") << c.name;
  }
}

// A statement without its ';' ends where a line begins with the next statement's keyword: the
// statements after it all load, and the warning names the line that lacked the end. A keyword
// at a line's start inside a quoted text is text.
TEST(DbcReader, AMissingSemicolonLosesNothingAfterIt) {
  // Three statements lack their end: the CM_ before Second, the VAL_ of Mode and the last BA_. The
  // text also stops without a newline, so the BA_ is closed by the end of the file. The BO_ 9 line
  // begins like a statement but sits inside quotes; the count of three messages shows that it was
  // not taken for one.
  const std::string text = R"(BU_: A
BO_ 1 First: 8 A
 SG_ Mode : 0|8@1+ (1,0) [0|0] "" A
 SG_ Gear : 8|8@1+ (1,0) [0|0] "" A
CM_ BO_ 1 "an open comment"
BO_ 2 Second: 8 A
BO_ 3 Third: 8 A
CM_ BO_ 2 "two lines,
BO_ 9 NotAMessage: 8 A";
VAL_ 1 Mode 0 "Off" 1 "On"
VAL_ 1 Gear 1 "First" 2 "Second" ;
BA_ "GenMsgCycleTime" BO_ 3 100)";
  std::vector<std::string> problems;
  const DbcDatabase db = ParseDbc(text, "semi.dbc", problems);
  ASSERT_EQ(db.messages.size(), 3u);
  EXPECT_EQ(db.messages[0].comment, "an open comment");
  EXPECT_EQ(db.messages[1].comment, "two lines,\nBO_ 9 NotAMessage: 8 A");
  EXPECT_EQ(db.messages[2].name, "Third");
  EXPECT_EQ(db.messages[2].cycleTimeMs, 100);
  const auto& signals = db.messages[0].signalList;
  // Mode's table stops at its own line. If it ran on, Gear's values would be missing or mixed into
  // it.
  EXPECT_EQ(signals[0].values, (std::map<std::int64_t, std::string>{{0, "Off"}, {1, "On"}}));
  EXPECT_EQ(signals[1].values, (std::map<std::int64_t, std::string>{{1, "First"}, {2, "Second"}}));
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "semi.dbc:5: the CM_ statement does not end with \";\"; read it up to "
                          "line 6",
                          "semi.dbc:10: the VAL_ statement does not end with \";\"; read it up "
                          "to line 11",
                          "semi.dbc:12: the BA_ statement does not end with \";\"; read it up "
                          "to the end of the file"}));
}

// Every message left out is named with its line, but the conventional placeholder; a name
// that starts with a digit is kept; a second message of an identifier does not hide the first
// one's value tables; value tables of signals the file lacks, and multiplexed signals without a
// multiplexor, are told.
TEST(DbcReader, MessagesLeftOutAndOddTablesAreTold) {
  // The refused identifiers differ in which bits are set. 1073743490 has bit 30 but not bit 31;
  // 2684354560 is 0xA0000000, so bit 29 is set under the extended mark; 2048 is one above the
  // largest standard identifier. 3221225472 is 0xC0000000, which would fail too but for being the
  // placeholder.
  const std::string text = R"(BU_: A
BO_ 1073743490 HighBit: 8 A
 SG_ X : 0|8@1+ (1,0) [0|0] "" A
BO_ 2684354560 BothHigh: 8 A
BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Orphan : 0|8@1+ (1,0) [0|0] "" Vector__XXX
BO_ 2048 TooBig: 8 A
BO_ 100 2ndGear: 8 A
 SG_ Gear : 0|8@1+ (1,0) [0|0] "" A
BO_ 100 Again: 8 A
 SG_ Gear : 8|8@1+ (1,0) [0|0] "" A
BO_ 200 Muxed: 8 A
 SG_ Page m1 : 0|8@1+ (1,0) [0|0] "" A
VAL_ 100 Gear 1 "First" ;
VAL_ 100 Nothing 1 "x" ;
VAL_ 300 Gear 1 "x" ;
VAL_ 3221225472 Orphan 1 "x" ;
)";
  std::vector<std::string> problems;
  const DbcDatabase db = ParseDbc(text, "odd.dbc", problems);
  ASSERT_EQ(db.messages.size(), 2u);
  EXPECT_EQ(db.messages[0].name, "2ndGear");
  // Both messages with identifier 100 have a signal Gear. Start bit 0 shows that this is the first
  // one's; the skipped message has it at bit 8.
  EXPECT_EQ(db.messages[0].signalList.at(0).startBit, 0u);
  EXPECT_EQ(db.messages[0].signalList.at(0).values,
            (std::map<std::int64_t, std::string>{{1, "First"}}));
  // The list is complete and in order: signals under a refused message, such as X, and the value
  // table of the placeholder's Orphan add nothing to it. The problem about Muxed has no line, as
  // it concerns the message as a whole.
  EXPECT_EQ(
      problems,
      (std::vector<std::string>{
          "odd.dbc:2: expected an identifier of 29 bits, with bit 31 set for an extended one; "
          "skipped the BO_ statement",
          "odd.dbc:4: expected an identifier of 29 bits, with bit 31 set for an extended one; "
          "skipped the BO_ statement",
          "odd.dbc:7: expected a standard identifier up to 2047, or bit 31 set for an extended "
          "one; skipped the BO_ statement",
          "odd.dbc:8: the message name 2ndGear starts with a digit; kept",
          "odd.dbc:10: message Again has the identifier of message 2ndGear; skipped it and its "
          "signals",
          "odd.dbc:15: value table for signal Nothing, which message 100 does not have",
          "odd.dbc:16: value table for signal Gear of message 300, which the file does not "
          "describe",
          "odd.dbc: message Muxed has multiplexed signals but no multiplexor; never decoded: "
          "Page"}));
}

// Texts reach the CSV and the window as UTF-8: a UTF-8 file as it is, any other as the
// Windows code page (Latin-1 with the printable 0x80 to 0x9F) that DBC editors write.
TEST(DbcReader, TextsInTheWindowsCodePageBecomeUtf8) {
  const auto read = [](const std::string& text) {
    std::vector<std::string> problems;
    DbcDatabase db = ParseDbc(text, "enc.dbc", problems);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    return db;
  };
  // Ends inside the opened quotes of the unit, so that the callers can supply the unit's bytes in
  // their own encoding.
  const std::string body = "BO_ 1 M: 8 A\n SG_ T : 0|8@1+ (1,0) [0|0] \"";
  // The literal is split after \xB0 because a hex escape takes in as many hex digits as follow,
  // and the C of the unit is one. In this code page 0x80 is the euro sign, and 0x93 and 0x94 are
  // curly quotes.
  const DbcDatabase latin = read(body + "\xB0" + "C\" A\nCM_ SG_ 1 T \"\xD6l \x80 \x93x\x94\";\n");
  EXPECT_EQ(latin.messages.at(0).signalList.at(0).unit, "\u00B0C");
  EXPECT_EQ(latin.messages.at(0).signalList.at(0).comment, "\u00D6l \u20AC \u201Cx\u201D");
  const DbcDatabase utf8 = read(body + "\u00B0C\" A\nCM_ SG_ 1 T \"\u00D6l \u20AC\";\n");
  EXPECT_EQ(utf8.messages.at(0).signalList.at(0).unit, "\u00B0C");
  EXPECT_EQ(utf8.messages.at(0).signalList.at(0).comment, "\u00D6l \u20AC");
}

// A CAN FD message of 64 bytes loads with every signal and no warning; a classic frame of its
// identifier decodes only the signals within its 8 bytes. A classic message still refuses a
// signal past its 8 bytes.
TEST(DbcReader, CanFdMessagesLoadAndDecodeOnlyWhatAClassicFrameHolds) {
  // Bits of a 64-byte message run from 0 to 511, so LastBit sits on the very edge. FarMotorola
  // starts at 495, bit 7 of byte 61, and fills bytes 61 and 62. Past starts at bit 64, one beyond
  // the last bit of a classic message.
  const std::string text = R"(BO_ 5 Fd: 64 A
 SG_ Near : 0|8@1+ (1,0) [0|0] "" A
 SG_ FarIntel : 100|16@1+ (1,0) [0|0] "" A
 SG_ FarMotorola : 495|16@0+ (1,0) [0|0] "" A
 SG_ LastBit : 511|1@1+ (1,0) [0|0] "" A
BO_ 6 Classic: 8 A
 SG_ Past : 64|8@1+ (1,0) [0|0] "" A
)";
  std::vector<std::string> problems;
  auto db = std::make_shared<DbcDatabase>(ParseDbc(text, "fd.dbc", problems));
  EXPECT_EQ(problems, (std::vector<std::string>{"fd.dbc:7: expected the start bit; skipped the "
                                                "SG_ statement"}));
  ASSERT_EQ(db->messages.size(), 2u);
  EXPECT_EQ(db->messages[0].signalList.size(), 4u);
  EXPECT_EQ(FdMessageCount(db->messages), 1u);
  const DbcDecoder decoder({db});
  const MessageDecoder* fd = decoder.Find(false, 5);
  ASSERT_NE(fd, nullptr);
  std::vector<DecodedSignal> values(4);
  // The span has room for all four signals, but just Near lies within the 8 bytes; the result
  // counts the signals decoded, not those described.
  EXPECT_EQ(fd->Decode(CanFrame{5, false, false, 8, {42, 1, 2, 3, 4, 5, 6, 7}}, values), 1u);
  EXPECT_TRUE(values[0].decoded);
  EXPECT_EQ(values[0].value, 42.0);
  EXPECT_FALSE(values[1].decoded || values[2].decoded || values[3].decoded);
}

TEST(DbcReader, AStatementThatDoesNotReadIsNamedAndTheRestLoads) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"BO_ 1 A: 8 X\n SG_ S : 0|8@2+ (1,0) [0|0] \"\" X\nBO_ 2 B: 8 X\n",
       "f.dbc:2: expected the byte order, 0 or 1; skipped the SG_ statement"},
      {"BO_ 4096 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nBO_ 2 B: 8 X\n",
       "f.dbc:1: expected a standard identifier up to 2047, or bit 31 set for an extended one; "
       "skipped the BO_ statement"},
      {"+ 5\nBO_ 2 B: 8 X\n", "f.dbc:1: expected a keyword; skipped the line"},
      {"BO_ x A: 8 X\nBO_ 2 B: 8 X\n",
       "f.dbc:1: expected the message's identifier; skipped the BO_ statement"},
      {"CM_ BO_ 2 ;\nBO_ 2 B: 8 X\n",
       "f.dbc:1: expected the comment in quotes; skipped the CM_ statement"},
      {"BO_ 2 B: 8 X\nVAL_ 2 S 1 \"a\" 2 ;\n",
       "f.dbc:2: expected the value's text in quotes; skipped the VAL_ statement"},
      {"BO_ 2 B: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"open\n",
       "f.dbc: a string is not closed; skipped the rest of the file"},
      {"SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nBO_ 2 B: 8 X\n",
       "f.dbc:1: expected a BO_ statement before the signal; skipped the SG_ statement"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    const DbcDatabase db = ParseDbc(c.text, "f.dbc", problems);
    // Looks for the problem anywhere in the list, since one bad statement may lead to others, such
    // as those about signals left without a message.
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end())
        << (problems.empty() ? "" : problems[0]);
    ASSERT_FALSE(db.messages.empty()) << c.text;
    // In these texts the message with identifier 2 stands before or after the bad statement, so
    // its presence shows that reading resumed there or kept what it had.
    EXPECT_EQ(db.messages.back().id, 2u);
  }
  std::vector<std::string> problems;
  DbcDatabase db;
  std::string error;
  // A file that cannot be opened is reported through the return value and the error text, apart
  // from the problems found in a file's contents.
  EXPECT_FALSE(ReadDbcFile("/nonexistent/bus.dbc", db, problems, error));
  EXPECT_FALSE(error.empty());
}

// The bits of a signal one at a time, as the DBC's numbering defines them: Intel from the start
// bit up; Motorola from the start bit (the most significant) down each byte to its bit 0, then on
// at bit 7 of the next byte. An oracle written independently of the decoder's shifts.
std::uint64_t ReferenceRaw(const DbcSignal& s, const std::array<std::uint8_t, 8>& data) {
  std::uint64_t raw = 0;
  std::uint32_t bit = s.startBit;
  for (std::uint32_t i = 0; i < s.size; ++i) {
    const std::uint64_t value = (data[bit / 8] >> (bit % 8)) & 1u;
    if (s.intel) {
      raw |= value << i;
      ++bit;
    } else {
      raw = (raw << 1) | value;
      // Bit 0 of a byte is followed by bit 7 of the next, which is 15 higher in this numbering:
      // after bit 8 comes bit 23.
      bit = bit % 8 == 0 ? bit + 15 : bit - 1;
    }
  }
  return raw;
}

// Leaves scaling, multiplexing and value type at their defaults, so a test sets just what it is
// about. The start bit is the least significant bit for Intel and the most significant for
// Motorola.
DbcSignal Signal(std::uint32_t start, std::uint32_t size, bool intel, bool isSigned = false) {
  DbcSignal s;
  s.name = "S";
  s.startBit = start;
  s.size = size;
  s.intel = intel;
  s.isSigned = isSigned;
  return s;
}

// Wraps the signal in a message of its own. The message's identifier is left unset, yet frames
// with other identifiers decode: MessageDecoder does not compare them, as finding the message is
// the work of DbcDecoder.
DecodedSignal DecodeOne(const DbcSignal& s, const CanFrame& frame) {
  DbcMessage m;
  m.signalList = {s};
  const MessageDecoder decoder(m);
  DecodedSignal out;
  decoder.Decode(frame, {&out, 1});
  return out;
}

TEST(SignalDecoder, ByteOrdersSizesAndSigns) {
  const CanFrame f{0x100, false, false, 8, {0x1F, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};
  // Two cases share start 4 and size 12 but not the byte order. Intel reads the first two bytes as
  // 0xAB1F and shifts right by 4, giving 0xAB1. Motorola takes the low five bits of 0x1F and then
  // the top seven of 0xAB, 11111 and 1010101, giving 0xFD5. Read as signed, its top bit is set, so
  // 0x1000 is subtracted.
  const struct {
    DbcSignal signal;
    std::int64_t raw;
  } cases[] = {
      {Signal(0, 8, true), 0x1F},
      {Signal(4, 12, true), 0xAB1},
      {Signal(7, 1, true), 0},
      {Signal(9, 7, true), 0x55},
      {Signal(4, 12, false), 0xFD5},
      {Signal(4, 12, false, true), 0xFD5 - 0x1000},
      {Signal(7, 16, false), 0x1FAB},
      {Signal(0, 16, true, true), static_cast<std::int16_t>(0xAB1F)},
      {Signal(32, 32, true), 0x67452301},
      {Signal(7, 32, false), 0x1FABCDEF},
      {Signal(0, 64, true), static_cast<std::int64_t>(0x67452301EFCDAB1Full)},
      {Signal(7, 64, false), static_cast<std::int64_t>(0x1FABCDEF01234567ull)},
      {Signal(62, 2, true, true), 1},
      {Signal(57, 2, false), 3},
  };
  for (const auto& c : cases) {
    const DecodedSignal d = DecodeOne(c.signal, f);
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.raw, c.raw) << c.signal.startBit << "|" << c.signal.size << "@" << c.signal.intel;
  }

  // Every start and size against the bit-by-bit oracle, on random data.
  std::mt19937_64 rng(3);
  for (int round = 0; round < 20; ++round) {
    CanFrame r{0x100, false, false, 8, {}};
    for (auto& b : r.data) b = static_cast<std::uint8_t>(rng());
    for (const bool intel : {true, false}) {
      for (std::uint32_t start = 0; start < 64; ++start) {
        for (std::uint32_t size = 1; size <= 64; ++size) {
          const DbcSignal s = Signal(start, size, intel);
          // The start's distance from the end of the frame in Motorola order, which leaves msb + 1
          // bits for a signal. Start 7 gives 63, so 64 bits fit; start 56, the last bit of the
          // frame, gives 0 and holds one bit. Combinations that do not fit are skipped.
          const std::uint32_t msb = (7 - start / 8) * 8 + start % 8;
          if (intel ? start + size > 64 : msb + 1 < size) continue;
          // Compares bit patterns: a 64-bit signal with its top bit set may be negative in raw.
          // Stopping at the first difference keeps thousands of combinations from each reporting
          // the same mistake.
          ASSERT_EQ(static_cast<std::uint64_t>(DecodeOne(s, r).raw), ReferenceRaw(s, r.data))
              << start << "|" << size << "@" << intel;
        }
      }
    }
  }
}

TEST(SignalDecoder, ScaleFloatsMultiplexingAndShortFrames) {
  DbcMessage m;
  DbcSignal mux = Signal(0, 8, true);
  mux.multiplexor = true;
  DbcSignal a = Signal(8, 16, true);
  a.multiplexed = 1;
  a.factor = 0.25;
  a.offset = -40;
  DbcSignal b = Signal(15, 16, false, true);
  b.multiplexed = 2;
  b.values = {{-2, "Minus two"}};
  DbcSignal f = Signal(32, 32, true);
  f.valueType = DbcSignal::ValueType::Float;
  m.signalList = {mux, a, b, f};
  const MessageDecoder decoder(m);
  // Kept across the calls below, so a signal decoded for one frame must be marked as not decoded
  // when the next frame leaves it out.
  std::array<DecodedSignal, 4> out;

  CanFrame frame{1, false, false, 8, {1, 0x10, 0x00, 0, 0, 0, 0xC0, 0x3F}};  // float 1.5
  // Three of the four are decoded: the multiplexor, the signal for page 1 and the float, which
  // belongs to no page.
  EXPECT_EQ(decoder.Decode(frame, out), 3u);
  // The raw value 16 scales to 16 x 0.25 - 40 = -36.
  EXPECT_EQ(out[1].value, 0x10 * 0.25 - 40);
  EXPECT_FALSE(out[2].decoded);
  EXPECT_EQ(out[3].value, 1.5);

  frame.data = {2, 0xFF, 0xFE, 0, 0, 0, 0, 0};
  EXPECT_EQ(decoder.Decode(frame, out), 3u);
  EXPECT_FALSE(out[1].decoded);
  // Motorola order reads bytes 1 and 2 as 0xFFFE, which is -2 in 16 signed bits.
  EXPECT_EQ(out[2].raw, -2);
  EXPECT_EQ(decoder.Text(2, out[2].raw), "Minus two");
  // A raw value without an entry in the table gives an empty text.
  EXPECT_EQ(decoder.Text(2, 5), "");

  // Bytes the frame does not carry leave their signals undecoded; so does a remote frame.
  frame.length = 3;
  // Three bytes still hold the multiplexor and the 16-bit signal of page 2; the float needs bytes
  // 4 to 7.
  EXPECT_EQ(decoder.Decode(frame, out), 2u);
  EXPECT_FALSE(out[3].decoded);
  frame.remote = true;
  EXPECT_EQ(decoder.Decode(frame, out), 0u);

  DbcMessage d;
  DbcSignal dbl = Signal(7, 64, false);
  dbl.valueType = DbcSignal::ValueType::Double;
  d.signalList = {dbl};
  CanFrame big{2, false, false, 8, {}};
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(-2.75);
  // Writes the most significant byte first, to match a Motorola signal that starts at bit 7 of
  // byte 0.
  for (int i = 0; i < 8; ++i) big.data[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  DecodedSignal one;
  MessageDecoder(d).Decode(big, {&one, 1});
  EXPECT_EQ(one.value, -2.75);

  // An unsigned 64-bit signal's top bit is a value, not a sign.
  DbcMessage u;
  u.signalList = {Signal(0, 64, true)};
  CanFrame top{3, false, false, 8, {0, 0, 0, 0, 0, 0, 0, 0x80}};
  MessageDecoder(u).Decode(top, {&one, 1});
  // The result is 2^63. Converting the signed raw value instead would give the same size with a
  // minus sign.
  EXPECT_EQ(one.value, 9223372036854775808.0);
}

// Extended multiplexing: a signal is decoded while its switch is decoded and holds a value in
// one of its ranges, down a chain of switches written in any order; mN without SG_MUL_VAL_
// answers to the message's top multiplexor.
TEST(SignalDecoder, ExtendedMultiplexingFollowsEachSignalsSwitchAndRanges) {
  // Deep comes before Service and Sub, the switches above it, to show that the order of the lines
  // does not matter. Plain gets a range written backwards, 5-3, which is refused, so it falls back
  // on its m4. In the second message X and Y switch each other and Z names a switch that does not
  // exist, so none of the three can be decoded.
  const char* const text = R"(BO_ 100 Ext: 8 A
 SG_ Deep m2 : 16|8@1+ (1,0) [0|0] "" A
 SG_ Service M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Range m0 : 24|8@1+ (1,0) [0|0] "" A
 SG_ Plain m4 : 32|8@1+ (1,0) [0|0] "" A
 SG_ Sub m1M : 8|8@1+ (1,0) [0|0] "" A
 SG_ Always : 56|8@1+ (1,0) [0|0] "" A

BO_ 101 Loop: 8 A
 SG_ X m1M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Y m1M : 8|8@1+ (1,0) [0|0] "" A
 SG_ Z m1 : 16|8@1+ (1,0) [0|0] "" A

SG_MUL_VAL_ 100 Sub Service 1-1;
SG_MUL_VAL_ 100 Deep Sub 2-2, 4 - 6;
SG_MUL_VAL_ 100 Range Service 3-5,7-7;
SG_MUL_VAL_ 100 Range Sub 1-1;
SG_MUL_VAL_ 100 Gone Service 1-1;
SG_MUL_VAL_ 101 X Y 1-1;
SG_MUL_VAL_ 101 Y X 1-1;
SG_MUL_VAL_ 101 Z Nope 1-1;
SG_MUL_VAL_ 100 Plain Service 5-3;
)";
  std::vector<std::string> problems;
  auto db = std::make_shared<DbcDatabase>(ParseDbc(text, "mux.dbc", problems));
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "mux.dbc:17: signal Range is switched by Service already; skipped its values of "
                "Sub",
                "mux.dbc:18: multiplexor values for signal Gone of message 100, which the file "
                "does not describe",
                "mux.dbc:22: expected a range whose first value is not above its last; skipped "
                "the SG_MUL_VAL_ statement",
                "mux.dbc: message Loop has signals whose multiplexor switch is not one of its "
                "signals, or switches itself; never decoded: X, Y, Z"}));
  const DbcDecoder decoder({db});
  const MessageDecoder& ext = *decoder.Find(false, 100);
  // Decodes a frame with the two switch values in bytes 0 and 1 and returns the names of the
  // decoded signals. They come in the order of the SG_ lines, which is why Deep is listed ahead of
  // its switches.
  const auto on = [&](std::uint8_t service, std::uint8_t sub, std::uint8_t length = 8) {
    std::array<DecodedSignal, 6> out;
    ext.Decode(CanFrame{100, false, false, length, {service, sub, 1, 2, 3, 4, 5, 6}}, out);
    std::string names;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].decoded) names += ext.Message().signalList[i].name + " ";
    }
    return names;
  };
  EXPECT_EQ(on(1, 2), "Deep Service Sub Always ");
  // Sub holds 5, inside Deep's second range 4 - 6; the next check uses 3, which falls between the
  // two ranges.
  EXPECT_EQ(on(1, 5), "Deep Service Sub Always ");
  EXPECT_EQ(on(1, 3), "Service Sub Always ");
  EXPECT_EQ(on(2, 2), "Service Always ");  // Sub is off, and Deep with it
  // Range appears for 4 because the ranges 3-5 and 7-7 replace the m0 of its SG_ line.
  EXPECT_EQ(on(4, 2), "Service Range Plain Always ");
  EXPECT_EQ(on(7, 2), "Service Range Always ");
  EXPECT_EQ(on(1, 2, 1), "Service ");  // Sub's byte is not in the frame: nothing under it
  std::array<DecodedSignal, 3> loop;
  // The bytes hold 1, the value X and Y would need from each other, so the loop itself is what
  // keeps them from being decoded.
  EXPECT_EQ(decoder.Find(false, 101)->Decode(CanFrame{101, false, false, 8, {1, 1, 1}}, loop), 0u);
}

// A scaled value is the double nearest the exact decimal (28451 x 0.1 is 2845.1, not
// 2845.1000000000004); a factor no 64-bit decimal holds is worked out in doubles.
TEST(SignalDecoder, ScaledValuesAreTheNearestDoubleOfTheExactDecimal) {
  DbcMessage m;
  DbcSignal tenth = Signal(0, 16, true);
  tenth.factor = 0.1;
  DbcSignal huge = Signal(16, 8, true);
  huge.factor = 1e300;
  huge.offset = 0.5;
  m.signalList = {tenth, huge};
  std::vector<DecodedSignal> out(2);
  // Bytes 0x23 and 0x6F are 0x6F23, or 28451, in Intel order. For the second signal, 2 x 1e300 is
  // so large that adding the offset of 0.5 does not change the double.
  MessageDecoder(m).Decode(CanFrame{1, false, false, 8, {0x23, 0x6F, 2}}, out);
  EXPECT_EQ(out[0].value, 2845.1);
  EXPECT_EQ(out[1].value, 2e300);
}

// The text made from the decimal is the text std::to_chars makes from the double nearest it,
// over both formats and the tie between them, or nothing where it cannot be sure.
TEST(ShortestDecimal, WritesWhatToCharsWritesForTheNearestDouble) {
  std::mt19937_64 rng(11);
  // Values picked for the choice between fixed and scientific form, for trailing zeros and for
  // long numerators. The loop's first 11 x 23 rounds pair the eleven values with the places 0 to
  // 22: i % 11 picks the value and i / 11 the places.
  const std::int64_t fixed[] = {0,
                                1,
                                -1,
                                10,
                                1500000,
                                15000000,
                                100000,
                                123456789012345,
                                1234567890123456,
                                -999999999999999,
                                4503599627370495};
  int checked = 0, declined = 0;
  for (int i = 0; i < 400000; ++i) {
    // The shift by 11 leaves 53 bits, so a random numerator is exact as a double.
    std::int64_t digits = i < 11 * 23 ? fixed[i % 11] : static_cast<std::int64_t>(rng() >> 11);
    if (i >= 11 * 23) {
      digits >>= rng() % 53;  // numerators of every size, and many with trailing zeros
      if (rng() % 3 == 0) digits = digits / 1000 * 1000;
      if (rng() % 2 == 0) digits = -digits;
    }
    const int places = i < 11 * 23 ? i / 11 : static_cast<int>(rng() % 23);
    double scale = 1;
    for (int p = 0; p < places; ++p) scale *= 10;
    // Both operands are exact, since 10^22 is the largest power of ten a double holds exactly. The
    // division therefore rounds once and gives the double nearest the decimal; more than 22 places
    // would spoil the expected text.
    const double value = static_cast<double>(digits) / scale;
    char expected[32], ours[32];
    const char* end = std::to_chars(expected, expected + sizeof expected, value).ptr;
    const char* made = ShortestDecimal(ours, digits, places);
    if (made == nullptr) {
      ++declined;
      continue;
    }
    ++checked;
    // Neither text ends in a zero byte, so the lengths come from the returned end pointers.
    ASSERT_EQ(std::string(ours, static_cast<std::size_t>(made - ours)),
              std::string(expected, static_cast<std::size_t>(end - expected)))
        << digits << " / 10^" << places;
  }
  // Declining is allowed, but a function that declined most inputs would otherwise pass without
  // being tested.
  EXPECT_GT(checked, declined);
}

TEST(DbcDecoder, FindsMessagesOfSeveralDatabasesTheFirstWinning) {
  auto first = std::make_shared<DbcDatabase>();
  first->messages.push_back({0x100, false, "A", 8, "", {}, "", {}});
  first->messages.push_back({0x100, true, "ExtendedA", 8, "", {}, "", {}});
  auto second = std::make_shared<DbcDatabase>();
  second->messages.push_back({0x100, false, "B", 8, "", {}, "", {}});
  second->messages.push_back({0x7FF, false, "C", 8, "", {}, "", {}});
  const DbcDecoder decoder({first, second});
  EXPECT_EQ(decoder.Find(false, 0x100)->Message().name, "A");
  EXPECT_EQ(decoder.Find(true, 0x100)->Message().name, "ExtendedA");
  EXPECT_EQ(decoder.Find(false, 0x7FF)->Message().name, "C");
  EXPECT_EQ(decoder.Find(false, 0x101), nullptr);
  // Four messages went in. B is left out because the first database already has standard
  // identifier 0x100; the extended 0x100 is a message of its own.
  EXPECT_EQ(decoder.Messages().size(), 3u);
  EXPECT_EQ(DbcDecoder().Find(false, 1), nullptr);
}

TEST(SignalHistory, KeepsTheDescribedMessagesAndReadsOnFromWhereItWas) {
  auto db = std::make_shared<DbcDatabase>();
  DbcMessage m{0x100, false, "M", 8, "", {Signal(0, 8, true), Signal(8, 8, true)}, "", {}};
  m.signalList[1].multiplexed = 1;  // no multiplexor: never decoded
  db->messages.push_back(m);
  SignalHistory history;
  // Not kept: with no decoder set, nothing describes the frame. The 5 must not turn up in the
  // samples read below.
  history.Add(CanFrame{0x100, false, false, 1, {5}}, 10);  // no decoder yet
  history.SetDecoder(
      std::make_shared<DbcDecoder>(std::vector<std::shared_ptr<const DbcDatabase>>{db}));
  const std::uint64_t generation = history.Generation();
  history.Add(CanFrame{0x100, false, false, 1, {7}}, 1'000);
  history.Add(CanFrame{0x101, false, false, 1, {8}}, 2'000);  // not in the DBC
  history.Add(CanFrame{0x100, false, true, 0, {}}, 3'000);    // remote
  history.Add(CanFrame{0x100, false, false, 0, {}}, 4'000);   // too short for the signal
  SignalSamples samples;
  std::size_t next = history.Read(false, 0x100, 0, 0, samples);
  // One value from five frames: the others came before the decoder, are not described, are remote
  // or are too short.
  EXPECT_EQ(samples.values, std::vector<double>{7});
  EXPECT_EQ(samples.timesNs, std::vector<std::int64_t>{1'000});
  // The origin is the time of the first frame kept, not the 10 of the frame that came before the
  // decoder.
  EXPECT_EQ(history.OriginNs(), 1'000);
  history.Add(CanFrame{0x100, false, false, 1, {9}}, 5'000);
  // Reads on from the position returned before and appends to the samples already there.
  next = history.Read(false, 0x100, 0, next, samples);
  EXPECT_EQ(samples.values, (std::vector<double>{7, 9}));
  // The position counts stored frames, not samples: the short frame at 4'000 gave no value but
  // still takes a place.
  EXPECT_EQ(next, 3u);
  SignalSamples none;
  // A signal that cannot be decoded, a signal index out of range and a message that is not
  // described all add no samples.
  history.Read(false, 0x100, 1, 0, none);
  history.Read(false, 0x100, 9, 0, none);
  history.Read(false, 0x101, 0, 0, none);
  EXPECT_TRUE(none.values.empty());
  EXPECT_EQ(history.Generation(), generation);
  history.Clear();
  // Adding frames leaves the generation alone while clearing changes it, so a reader can tell that
  // a position it kept has lost its meaning.
  EXPECT_NE(history.Generation(), generation);
  EXPECT_EQ(history.Read(false, 0x100, 0, 0, none), 0u);
}

TEST(ReduceMinMax, TwoPointsAColumnThatKeepEachColumnsExtremes) {
  SignalSamples s;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 100'000; ++i) {
    s.timesNs.push_back(std::int64_t{i} * 1000);
    // The one spike, at least 5000 where other values stay below 1000, would be lost by averaging
    // or by taking one sample in so many.
    s.values.push_back(static_cast<double>(rng() % 1000) + (i == 51'234 ? 5000 : 0));
  }
  std::vector<PlotPoint> out;
  ReduceMinMax(s, 0, 0, 100'000'000, 100, out);
  // At most two points for each of the 100 columns, and at least one, as no column is empty.
  ASSERT_LE(out.size(), 200u);
  ASSERT_GE(out.size(), 100u);
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                             [](const PlotPoint& a, const PlotPoint& b) { return a.x < b.x; }));
  // The spike survives, and each column's range is the samples' range.
  EXPECT_EQ(std::max_element(out.begin(), out.end(), [](auto& a, auto& b) { return a.y < b.y; })->y,
            s.values[51'234]);
  for (int column = 0; column < 100; ++column) {
    // The samples lie 1000 ns apart, so a column of 1'000'000 ns holds exactly 1000 of them.
    const auto from = s.values.begin() + column * 1000, to = from + 1000;
    double low = 1e9, high = -1e9;
    for (const PlotPoint& p : out) {
      // Points carry seconds while samples carry nanoseconds, so a column is 1e-3 wide here.
      if (p.x >= column * 1e-3 && p.x < (column + 1) * 1e-3) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
      }
    }
    EXPECT_EQ(low, *std::min_element(from, to)) << column;
    EXPECT_EQ(high, *std::max_element(from, to)) << column;
  }
  // A window of few samples: every one; none outside it.
  ReduceMinMax(s, 0, 5'000, 9'000, 100, out);
  // Both ends of the window count: the samples at 5'000, 6'000, 7'000, 8'000 and 9'000 ns.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_DOUBLE_EQ(out[0].x, 5e-6);
  ReduceMinMax(s, 0, 200'000'000, 300'000'000, 100, out);
  // The window lies past the last sample. The five points of the call before must be gone, so the
  // output is replaced and not added to.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tarv
