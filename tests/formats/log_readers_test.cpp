// Each reader takes every frame a file holds and skips, counting by kind, what is not one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "formats/asc.h"
#include "formats/candump.h"
#include "formats/log_format.h"
#include "formats/text_fields.h"

namespace tarv {
namespace {

// What a reader gave up to the point where Next returned false. An empty error means that the
// input ended as it should.
struct Read {
  std::vector<std::string> frames;  // "time direction id[x] R|data"
  ReadCounts counts;
  std::string error;
};

// One text per frame keeps the expected values readable: a standard data frame gives "1000001000 R
// 123 1122", and an extended remote frame of length 5 ends in "456x R5".
std::string Describe(const FrameRecord& f) {
  char text[96];
  int n = std::snprintf(text, sizeof text, "%lld %s %X%s %s", static_cast<long long>(f.timeNs),
                        f.direction == Direction::Send ? "T" : "R", f.frame.id,
                        f.frame.extended ? "x" : "", f.frame.remote ? "R" : "");
  if (!f.frame.remote) {
    // The length may be a code of 9 to 15 while the frame holds eight data bytes, so the loop does
    // not run to the length itself.
    for (std::uint8_t b = 0; b < f.frame.ShownBytes(); ++b) {
      n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02X",
                         f.frame.data[b]);
    }
  } else {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%u", f.frame.length);
  }
  return text;
}

Read ReadAll(LogFormat format, const std::string& bytes) {
  std::string copy = bytes;  // the reader, which owns the stream, ends before it
  // The size is passed along because the binary captures contain zero bytes, which must not end
  // the stream.
  std::FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  const std::unique_ptr<LogReader> reader = MakeLogReader(format, file, 0);
  Read read;
  FrameRecord f;
  while (reader->Next(f)) read.frames.push_back(Describe(f));
  // Taken after the loop, when the reader has gone through the whole input.
  read.counts = reader->Counts();
  read.error = reader->Error();
  return read;
}

TEST(LogReaders, CandumpTakesEveryFrameAndCountsTheRest) {
  // Eight digits make an identifier extended, so 00000456 reads as 456x, and a trailing T marks a
  // sent frame. The four lines that are not frames are 800 in three digits, which is above 7FF, an
  // odd count of data digits, nine data bytes, and the garbage. Lower-case digits and a CR before
  // the line end are accepted.
  const Read r = ReadAll(LogFormat::Candump,
                         "(1.000001) can0 123#11.22\n"
                         "\n"
                         "(2.5) vcan1 1FFFFFFF#r\n"
                         "(3.000000) can0 00000456#R5 T\n"
                         "(4.000000) can0 20000080#0000000000000000\n"
                         "(5.000000) can0 123##1112233\n"
                         "(6.000000) can0 800#11\n"
                         "(7.000000) can0 123#112\n"
                         "(8.000000) can0 123#1122334455667788AA\n"
                         "garbage\r\n"
                         "(9.000000) can0 7ff#aabb R\r\n");
  EXPECT_EQ(r.frames,
            (std::vector<std::string>{"1000001000 R 123 1122", "2500000000 R 1FFFFFFFx R0",
                                      "3000000000 T 456x R5", "9000000000 R 7FF AABB"}));
  // Eleven lines went in: four frames and seven skipped, so no line goes uncounted.
  EXPECT_EQ(r.counts.frames, 4u);
  EXPECT_EQ(r.counts.skipped,
            (std::map<std::string, std::uint64_t>{{"CAN FD frames", 1},
                                                  {"blank lines", 1},
                                                  {"error frames", 1},
                                                  {"lines that are not frames", 4}}));
}

// Written and read again, a frame keeps what the format holds: a remote frame its length, a
// length code of 9 to 15 its code where the format has room for it, and its eight bytes.
TEST(LogReaders, LengthsAndLengthCodesSurviveEveryFormat) {
  // A remote frame carries no data, so its length of 8 survives only if the format stores the
  // length by itself.
  const FrameRecord remote8{
      CanFrame{0x123, false, true, 8, {}}, Direction::Receive, 1'000'000'000, {}, {}};
  // Length code 12 with eight real data bytes: both the code and the bytes are compared after
  // reading back.
  const FrameRecord code12{CanFrame{0x18FF00AA, true, false, 12, {1, 2, 3, 4, 5, 6, 7, 8}},
                           Direction::Send,
                           2'000'000'000,
                           {},
                           {}};
  const struct {
    LogFormat format;
    // Asks the writer to keep length codes above 8. The two candump cases show the difference:
    // without it 12 is written as 8 and counted once, with it 12 comes back.
    bool keep;
    std::uint8_t code12ReadsAs;
    std::uint64_t writtenAs8;
  } cases[] = {{LogFormat::Tarv, false, 12, 0},
               {LogFormat::Candump, false, 8, 1},
               {LogFormat::Candump, true, 12, 0},
               {LogFormat::Asc, false, 12, 0},
               {LogFormat::Pcapng, false, 12, 0}};
  for (const auto& c : cases) {
    const std::string path =
        ::testing::TempDir() + "lengths." + std::string(LogFormatName(c.format));
    std::string error;
    auto writer = CreateLogWriter(path, c.format, "", error, {c.keep});
    ASSERT_TRUE(writer) << error;
    writer->Write(remote8);
    writer->Write(code12);
    // The file must be complete before the reader opens it, and a failed write shows up here.
    ASSERT_TRUE(writer->Close().ok);
    EXPECT_EQ(writer->LengthCodesWrittenAs8(), c.writtenAs8) << LogFormatName(c.format);
    const auto reader = OpenLogReader(path, c.format, 0, error);
    ASSERT_TRUE(reader) << error;
    FrameRecord f;
    ASSERT_TRUE(reader->Next(f)) << LogFormatName(c.format) << " " << reader->Error();
    EXPECT_TRUE(f.frame.remote);
    EXPECT_EQ(f.frame.length, 8) << LogFormatName(c.format);
    ASSERT_TRUE(reader->Next(f)) << LogFormatName(c.format);
    EXPECT_EQ(f.frame.length, c.code12ReadsAs) << LogFormatName(c.format);
    EXPECT_EQ(f.frame.data, code12.frame.data) << LogFormatName(c.format);
    // The two frames written are all the file may give; a third would mean that a heading or
    // trailer was taken for a frame.
    EXPECT_FALSE(reader->Next(f));
  }
  const char* kind = nullptr;
  // The digit after the underscore is the length code in hex, so _F gives 15. A bare R is a remote
  // frame of length 0.
  for (const auto& [line, length] :
       std::vector<std::pair<std::string, int>>{{"(1.0) can0 123#R8", 8},
                                                {"(1.0) can0 123#1122334455667788_F", 15},
                                                {"(1.0) can0 123#R8_9", 9},
                                                {"(1.0) can0 123#R", 0}}) {
    const auto f = ParseCandumpLine(line, kind);
    ASSERT_TRUE(f) << line;
    EXPECT_EQ(f->frame.length, length) << line;
  }
  // A length code needs a full length of eight before it and must itself lie above 8. These break
  // that rule with one data byte, with the code 8, and with a remote length of 2.
  for (const std::string line :
       {"(1.0) can0 123#11_9", "(1.0) can0 123#1122334455667788_8", "(1.0) can0 123#R2_A"}) {
    EXPECT_FALSE(ParseCandumpLine(line, kind)) << line;
  }
}

TEST(LogReaders, AscNegativeTimesStatisticsErrorsAndChannels) {
  // Two channels and a time before the start of the measurement. The statistics line and both
  // CANFD lines must be counted by kind, not taken as malformed frames.
  const Read r = ReadAll(LogFormat::Asc,
                         "date Tue Dec 15 02:00:00.000 am 2026\n"
                         "base hex  timestamps absolute\n"
                         "-1.500000 1  123             Rx   d 1 11\n"
                         "0.250000 2  124             Rx   d 1 22\n"
                         "0.500000 1  Statistic: D 1 R 0 XD 0 XR 0 E 0 O 0 B 0.01%\n"
                         "0.750000 CANFD   1 Rx ErrorFrame 0 0 0 0\n"
                         "0.800000 CANFD   1 Rx 100 1 0 8 8 11 22 33 44 55 66 77 88 0 0\n");
  // Stops here on a wrong count, since the next checks index into the list.
  ASSERT_EQ(r.frames.size(), 2u);
  // The date line names no time zone, so the expected times are worked out from the parsed date
  // and not written as fixed numbers.
  const std::int64_t start = ParseAscDate("Tue Dec 15 02:00:00.000 am 2026").value();
  // Times count from the date line, and a negative one lies before it: -1.5 seconds is
  // 1,500,000,000 ns earlier.
  EXPECT_EQ(r.frames[0], std::to_string(start - 1'500'000'000) + " R 123 11");
  EXPECT_EQ(r.counts.skipped, (std::map<std::string, std::uint64_t>{
                                  {"CAN FD frames", 1}, {"error frames", 1}, {"statistics", 1}}));
  // Frames of both channels end up in one sequence, and the counts say so to the user.
  EXPECT_EQ(r.counts.MergedChannels(), "frames of channels 1, 2 read as one bus");
}

TEST(LogReaders, AscTakesClassicFramesInEitherBaseAndTimeMode) {
  // Absolute times are each added to the date line, so the frame at 0.6 is not moved by the one at
  // 0.5. The text after the data bytes, such as "Length = 1", is ignored.
  const Read hex =
      ReadAll(LogFormat::Asc,
              "date Tue Dec 15 02:00:00.125 am 2026\n"
              "base hex  timestamps absolute\n"
              "// a comment\n"
              "Begin Triggerblock\n"
              "   0.000000 Start of measurement\n"
              "   0.500000 1  123             Rx   d 2 11 22  Length = 1 BitCount = 64\n"
              "   0.600000 2  1ABx            Tx   r\n"
              "   0.700000 1  ErrorFrame\n"
              "   0.800000 CANFD   1 Rx  123  1 0 8 8 11 22 33 44 55 66 77 88\n"
              "   0.900000 Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
              "   1.000000 1  7FF             Rx   d 8 01 02\n"
              "   1.100000 1  800             Rx   d 0\n"
              "End TriggerBlock\n");
  const std::int64_t start = *ParseAscDate("Tue Dec 15 02:00:00.125 am 2026");
  EXPECT_EQ(hex.frames,
            (std::vector<std::string>{std::to_string(start + 500'000'000) + " R 123 1122",
                                      std::to_string(start + 600'000'000) + " T 1ABx R0"}));
  // The two malformed lines are the one that announces 8 data bytes but holds 2, and the one with
  // identifier 800, which is above 7FF and lacks the x of an extended one. The heading and trigger
  // block lines are not counted.
  EXPECT_EQ(hex.counts.skipped, (std::map<std::string, std::uint64_t>{{"CAN FD frames", 1},
                                                                      {"comments", 1},
                                                                      {"error frames", 1},
                                                                      {"events", 1},
                                                                      {"malformed frame lines", 2},
                                                                      {"statistics", 1}}));

  // Relative times add up, so the second frame comes at 0.25 + 0.25 = 0.5 seconds. Without a date
  // line they count from zero. In base dec the identifier and the data are decimal: 291 is 123
  // hex, and 17 and 255 are 11 and FF.
  const Read dec = ReadAll(LogFormat::Asc,
                           "base dec  timestamps relative\n"
                           "0.25 1 291 Rx d 2 17 255\n"
                           "0.25 1 291x Tx r 3\n");
  EXPECT_EQ(dec.frames, (std::vector<std::string>{"250000000 R 123 11FF", "500000000 T 123x R3"}));
}

TEST(LogReaders, AscDatesOfBothClocks) {
  // 2 pm on the 12-hour clock and 14:00 without am or pm are the same moment.
  EXPECT_EQ(ParseAscDate("Tue Dec 15 02:00:00.125 pm 2026"),
            *ParseAscDate("Tue Dec 15 14:00:00.125 2026"));
  // Written and parsed again, the time comes back exactly, because its fraction of 125 ms fits the
  // three decimals of the date text.
  EXPECT_EQ(ParseAscDate(AscDate(1797300000125000000)), 1797300000125000000);
  // Day and month names in another language are refused, not guessed at.
  EXPECT_FALSE(ParseAscDate("Di Dez 15 14:00:00 2026"));
}

// Classic PCAP with the given magic and byte order, one packet per frame given.
std::string Pcap(std::uint32_t magic, bool swap, std::uint32_t linkType,
                 const std::vector<std::string>& packets) {
  std::string out;
  const auto put32 = [&](std::uint32_t v) {
    // Turns the header fields into the other byte order. The packets are appended as they are,
    // because a SocketCAN identifier is big-endian whatever the order of the file around it.
    if (swap) v = __builtin_bswap32(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
  };
  put32(magic);
  put32(0x00040002);  // version 2.4, as two 16-bit fields
  put32(0);
  put32(0);
  put32(65535);
  put32(linkType);
  std::uint32_t second = 10;
  for (const std::string& p : packets) {
    // The first packet is at second 10 and each later one a second after it. The fraction of 500
    // means microseconds or nanoseconds depending on the magic.
    put32(second++);
    put32(500);
    // The captured and the original length are equal, so no packet counts as cut short by the
    // capture.
    put32(static_cast<std::uint32_t>(p.size()));
    put32(static_cast<std::uint32_t>(p.size()));
    out += p;
  }
  return out;
}

std::string SocketCan(std::uint32_t id, std::uint8_t length, std::string data,
                      std::uint8_t flags = 0) {
  // The identifier with its flag bits goes first, highest byte first, then the length, the flags
  // and two zero bytes.
  std::string frame = {static_cast<char>(id >> 24),
                       static_cast<char>(id >> 16),
                       static_cast<char>(id >> 8),
                       static_cast<char>(id),
                       static_cast<char>(length),
                       static_cast<char>(flags),
                       0,
                       0};
  // The data area is eight bytes even for shorter data, so the result is 16 bytes long; `length`
  // alone says how many of them count.
  data.resize(8, '\0');
  return frame + data;
}

TEST(LogReaders, ClassicPcapInBothByteOrdersAndTimeUnits) {
  // In order: a plain frame; an extended remote frame, as C0000456 holds both flag bits over
  // identifier 456; an error frame; a frame whose flags mark it as CAN FD; and a packet of 6
  // bytes, too short to hold the header.
  const std::vector<std::string> packets = {
      SocketCan(0x123, 2, "\x11\x22"), SocketCan(0xC0000456, 3, ""), SocketCan(0x20000004, 8, ""),
      SocketCan(0x123, 8, "", 0x04), SocketCan(0x123, 2, "").substr(0, 6)};
  for (const bool swap : {false, true}) {
    // 500 microseconds after second 10 is 10,000,500,000 ns. The same fraction in the nanosecond
    // file below gives 10,000,000,500.
    const Read micros = ReadAll(LogFormat::Pcapng, Pcap(0xA1B2C3D4, swap, 227, packets));
    EXPECT_EQ(micros.frames,
              (std::vector<std::string>{"10000500000 R 123 1122", "11000500000 R 456x R3"}));
    EXPECT_EQ(
        micros.counts.skipped,
        (std::map<std::string, std::uint64_t>{
            {"CAN FD frames", 1}, {"error frames", 1}, {"packets too short for a CAN frame", 1}}));
    EXPECT_EQ(micros.error, "");
    const Read nanos = ReadAll(LogFormat::Pcapng, Pcap(0xA1B23C4D, swap, 227, {packets[0]}));
    EXPECT_EQ(nanos.frames, std::vector<std::string>{"10000000500 R 123 1122"});
  }
  // A capture of another link type yields no frames and says why, so it cannot pass for an empty
  // CAN log.
  const Read ethernet = ReadAll(LogFormat::Pcapng, Pcap(0xA1B2C3D4, false, 1, packets));
  EXPECT_TRUE(ethernet.frames.empty());
  EXPECT_EQ(ethernet.error,
            "the capture's link type is 1, not SocketCAN (227); Tarv reads CAN captures only");
  std::string cut = Pcap(0xA1B2C3D4, false, 227, {packets[0]});
  // Takes three bytes off the packet's data, so the file ends before the length its record header
  // promises.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(ReadAll(LogFormat::Pcapng, cut).error, "the file ends inside a block");
}

// PCAP-NG blocks, built one by one.
struct PcapngBuilder {
  std::string out;
  void Block(std::uint32_t type, const std::string& body) {
    std::string padded = body;
    // The body is padded to a multiple of four bytes, as the format requires.
    padded.resize((padded.size() + 3) / 4 * 4, '\0');
    // Counts the type and both copies of the length as well, 12 bytes in all: a packet body of 20
    // + 16 bytes gives 48. The copy after the body closes the block.
    const std::uint32_t length = static_cast<std::uint32_t>(padded.size() + 12);
    out.append(reinterpret_cast<const char*>(&type), 4);
    out.append(reinterpret_cast<const char*>(&length), 4);
    out += padded;
    out.append(reinterpret_cast<const char*>(&length), 4);
  }
  // Numbers are written in the machine's own byte order, and the byte-order magic in the section
  // header goes through the same function, so the two agree.
  static std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
  static std::string U16(std::uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); }
  static std::string Option(std::uint16_t code, const std::string& value) {
    // The size field holds the length before padding. A one-byte value takes 4 + 1 bytes, padded
    // to 8, with the size still 1.
    std::string o = U16(code) + U16(static_cast<std::uint16_t>(value.size())) + value;
    o.resize((o.size() + 3) / 4 * 4, '\0');
    return o;
  }
  PcapngBuilder() {
    // The section header has to come before any other block, so the constructor writes it. The two
    // words of all ones say that the section's length is not given.
    Block(0x0A0D0D0A, U32(0x1A2B3C4D) + U16(1) + U16(0) + U32(0xFFFFFFFF) + U32(0xFFFFFFFF));
  }
  void Interface(std::uint16_t linkType, const std::string& options) {
    // Interfaces get their numbers from the order of these calls, starting at 0. A list of options
    // is closed by an empty option; without options nothing is added.
    Block(1, U16(linkType) + U16(0) + U32(65535) + options + (options.empty() ? "" : U32(0)));
  }
  void Packet(std::uint32_t interface, std::uint64_t ticks, const std::string& data) {
    // The 64-bit time goes out as two words, the high one first. Its unit is whatever the
    // interface's resolution option says.
    Block(6, U32(interface) + U32(static_cast<std::uint32_t>(ticks >> 32)) +
                 U32(static_cast<std::uint32_t>(ticks)) +
                 U32(static_cast<std::uint32_t>(data.size())) +
                 U32(static_cast<std::uint32_t>(data.size())) + data);
  }
};

// Time resolutions of any power of 10 or 2 and offsets; CAN interfaces beside others, an
// interface described after packets of those before it.
TEST(LogReaders, PcapngInterfacesTheirClocksAndTheirKinds) {
  PcapngBuilder b;
  std::int64_t offset = 100;
  b.Interface(1, "");  // Ethernet
  // Option 9 sets the resolution, here 10^-12 seconds, and option 14 an offset in whole seconds.
  // The packet's 1.5e12 ticks are 1.5 seconds, and the offset of 100 makes 101.5.
  b.Interface(227, PcapngBuilder::Option(9, "\x0C") +
                       PcapngBuilder::Option(14, std::string(reinterpret_cast<char*>(&offset), 8)));
  b.Packet(0, 5, std::string(60, '\0'));
  b.Packet(1, 1'500'000'000'000, SocketCan(0x123, 1, "\x11"));  // picoseconds
  b.Interface(227, PcapngBuilder::Option(9, "\x94"));           // 2^-20 s
  // In the resolution byte 94 the top bit selects powers of two and the rest is 20. 3 << 19 ticks
  // over 2^20 per second is 1.5 seconds.
  b.Packet(2, 3u << 19, SocketCan(0x124, 1, "\x22"));
  b.Interface(227, "");  // microseconds, as when no resolution is given
  b.Packet(3, 2'000'000, SocketCan(0x125, 1, "\x33"));
  const Read r = ReadAll(LogFormat::Pcapng, b.out);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.frames, (std::vector<std::string>{"101500000000 R 123 11", "1500000000 R 124 22",
                                                "2000000000 R 125 33"}));
  // Beside CAN interfaces an Ethernet packet is merely counted as skipped; a capture with no CAN
  // interface at all, as below, is an error.
  EXPECT_EQ(r.counts.skipped,
            (std::map<std::string, std::uint64_t>{{"packets of interfaces that are not CAN", 1}}));
  PcapngBuilder ethernet;
  ethernet.Interface(1, "");
  ethernet.Packet(0, 5, std::string(60, '\0'));
  EXPECT_EQ(ReadAll(LogFormat::Pcapng, ethernet.out).error,
            "the capture's link type is 1, not SocketCAN (227); Tarv reads CAN captures only");
}

TEST(LogReaders, FormatsByNameExtensionAndFirstBytes) {
  // The extension is compared without regard to case.
  EXPECT_EQ(LogFormatOfPath("/a.b/run.PCAPNG"), LogFormat::Pcapng);
  EXPECT_EQ(LogFormatOfPath("run.pcap"), LogFormat::Pcapng);
  EXPECT_EQ(LogFormatOfPath("run.asc"), LogFormat::Asc);
  EXPECT_EQ(LogFormatOfPath("run.log"), LogFormat::Candump);
  EXPECT_EQ(LogFormatOfPath("run.txt"), LogFormat::Tarv);
  // The dot belongs to the folder's name, so the file has no extension and the path gives no
  // format.
  EXPECT_FALSE(LogFormatOfPath("a.b/run"));
  const struct {
    std::string head;
    std::optional<LogFormat> format;
    // The name of a known format that Tarv does not read, empty when there is none to tell.
    std::string foreign;
  } cases[] = {
      {std::string("\x0A\x0D\x0D\x0A", 4), LogFormat::Pcapng, ""},
      {"\xD4\xC3\xB2\xA1", LogFormat::Pcapng, ""},
      {"date Tue Dec", LogFormat::Asc, ""},
      {"(1.5) can0 1#", LogFormat::Candump, ""},
      {"IP Address:", LogFormat::Tarv, ""},
      {"\xEF\xBB\xBFIP Address:10.0.0.1", LogFormat::Tarv, ""},
      {"", LogFormat::Tarv, ""},  // a capture of nothing
      // A capture file is known by its first line, not by being what is left.
      {"hello\nworld\n", std::nullopt, ""},
      {"VERSION \"\"\n\nNS_ :\n", std::nullopt, ""},
      {"LOGG\x90\x01\x00\x00", std::nullopt, "a BLF log"},
      {";$FILEVERSION=2.1\n", std::nullopt, "a TRC log"},
  };
  for (const auto& c : cases) {
    std::string foreign;
    EXPECT_EQ(RecogniseLogFormat(c.head, &foreign), c.format) << c.head;
    EXPECT_EQ(foreign, c.foreign) << c.head;
  }
  EXPECT_EQ(UnrecognisedLogText("a BLF log"),
            "it is a BLF log, which Tarv does not read (Tarv reads its capture files, candump "
            "logs, Vector ASC logs, and PCAP-NG or PCAP captures of SocketCAN frames)");
}

// A pipe is read once: the bytes peeked at to know its format are read again from the stream.
TEST(LogReaders, APipeIsReadWholeAfterItsFormatIsKnown) {
  for (const bool pcapng : {false, true}) {
    const std::string path = ::testing::TempDir() + "log-input-fifo";
    ::unlink(path.c_str());
    // The name must be free for mkfifo to succeed, which is why a leftover pipe is removed before
    // this.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string bytes;
    {
      const std::string file = ::testing::TempDir() + "log-input-written";
      std::string error;
      // The log is written to an ordinary file first, and its bytes are then fed through the pipe.
      auto writer =
          CreateLogWriter(file, pcapng ? LogFormat::Pcapng : LogFormat::Candump, "", error);
      ASSERT_TRUE(writer) << error;
      for (std::uint32_t i = 0; i < 5000; ++i) {
        // The identifiers run through 0 to 7FF and start again, so a lost or repeated stretch of
        // bytes shows up as a wrong identifier.
        writer->Write(FrameRecord{CanFrame{i & 0x7FF, false, false, 2, {1, 2}},
                                  Direction::Receive,
                                  std::int64_t{i} * 1'000'000,
                                  {},
                                  {}});
      }
      ASSERT_TRUE(writer->Close().ok);
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Opening a pipe for writing waits until somebody opens it for reading, so this needs its own
    // thread; on the test's thread it would block before the reader exists.
    std::jthread feeder([&] { std::ofstream(path, std::ios::binary) << bytes; });
    std::string error;
    LogFormat format = LogFormat::Tarv;
    // No format is given, so the reader has to find it from the first bytes, which a pipe cannot
    // deliver twice.
    const auto reader = OpenLogReader(path, std::nullopt, 0, error, &format);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(format, pcapng ? LogFormat::Pcapng : LogFormat::Candump);
    FrameRecord f;
    std::uint32_t n = 0;
    while (reader->Next(f)) EXPECT_EQ(f.frame.id, n++ & 0x7FF);
    EXPECT_EQ(reader->Error(), "");
    // All frames arrived, including those in the bytes that were looked at to find the format.
    EXPECT_EQ(n, 5000u);
    ::unlink(path.c_str());
  }
}

}  // namespace
}  // namespace tarv

namespace tarv {
namespace {

// The fields of random lines of letters, spaces and tabs, eight bytes at a time or one: the
// same as a plain loop finds.
TEST(TextFields, NextFieldSplitsAsAPlainLoopDoes) {
  // A fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int run = 0; run < 20000; ++run) {
    // Lengths of 0 to 39 cover the empty line, lines shorter than eight bytes, and fields that
    // cross a boundary between groups of eight.
    std::string line(rng() % 40, 'x');
    for (char& c : line) c = " \tab#0"[rng() % 6];
    std::vector<std::string> expected, got;
    for (std::size_t at = 0; at < line.size();) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      const std::size_t start = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
      if (at > start) expected.push_back(line.substr(start, at - start));
    }
    std::string_view rest = line;
    // NextField takes the field off the front of `rest`, and an empty result means that no field
    // is left.
    for (std::string_view field; !(field = NextField(rest)).empty();) got.emplace_back(field);
    ASSERT_EQ(got, expected) << '"' << line << '"';
  }
}

}  // namespace
}  // namespace tarv
