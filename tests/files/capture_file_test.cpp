#include "files/capture_file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/recording.h"
#include "files/capture_commands.h"
#include "link/gateway_frame.h"
#include "support/capture_files.h"
#include "support/fakes.h"

namespace tarv {
namespace {

// The capture-file helpers: ReadAll, WriteAll, TempPath, kLine1 and kLine2.
using namespace test;

RowSequence SampleRows() {
  RowSequence rows;
  rows.AppendFrame(0, Direction::Receive, TimeStamp::ReferenceRow(),
                   {0x123, false, false, 2, {0x11, 0x22}});
  rows.AppendFrame(1, Direction::Send, TimeStamp::Interval(1500), {0x18FF50E5, true, true, 0, {}});
  return rows;
}

TEST(CaptureFile, WriterIsByteExact) {
  const std::string path = TempPath("exact.txt");
  ASSERT_TRUE(WriteCaptureFile(path, "192.168.1.7", SampleRows()).ok);
  const std::string expected =
      kLine1 + kLine2 +
      "0       Receive                     0                           123             "
      "Data Frame      Standard        2               11 22\r\r\n"
      "1       Send                        1.500                       18FF50E5        "
      "Remote Frame    Extended        0               \r\r\n";
  EXPECT_EQ(ReadAll(path), expected);
}

TEST(CaptureFile, EmptySequenceAndEmptyAddress) {
  const std::string path = TempPath("empty.txt");
  ASSERT_TRUE(WriteCaptureFile(path, "", RowSequence{}).ok);
  EXPECT_EQ(ReadAll(path), "IP Address:                Software Version:1.1.0\r\r\n" + kLine2);
}

TEST(CaptureFile, ColumnZeroIsThePositionOrTheRowsOwnNumber) {
  FrameRow found;
  found.number = "9";
  found.direction = "Receive";
  RowSequence rows;
  rows.Append(found);  // number "9" at position 0
  const std::string exportPath = TempPath("export.txt");
  ASSERT_TRUE(WriteCaptureRows(exportPath, "", rows, RowNumbers::OwnNumber).ok);
  EXPECT_NE(ReadAll(exportPath).find("\r\r\n9       Receive"), std::string::npos);

  const std::string path = TempPath("positions.txt");
  ASSERT_TRUE(WriteCaptureFile(path, "", rows).ok);
  EXPECT_NE(ReadAll(path).find("\r\r\n0       Receive"), std::string::npos);
}

// Lines that do not follow the layout still give one row each, and never fail.
TEST(CaptureFile, ReaderTakesEveryLineAsOneRow) {
  using Row = std::vector<std::string>;
  const std::string x128(128, 'x');
  const struct {
    std::string bytes;
    std::vector<Row> rows;
  } cases[] = {
      {kLine1 + kLine2, {}},
      {"only one line", {}},
      {kLine1 + kLine2 + "short\r\r\n", {{"short", "", "", "", "", "", "", ""}}},
      {kLine1 + kLine2 + "\r\r\n", {{"", "", "", "", "", "", "", ""}}},
      // plain LF and CR LF ends keep the last character of the data
      // no spaces: each field runs to the end of the line, Format takes its 16 characters
      {"a\nb\n" + x128 + "AB\n",
       {{x128 + "AB", x128.substr(8) + "AB", x128.substr(36) + "AB", x128.substr(64) + "AB",
         std::string(16, 'x'), x128.substr(96) + "AB", x128.substr(112) + "AB", "AB"}}},
      {"a\r\nb\r\n" + std::string(130, ' ') + "CD\r\n", {{"", "", "", "", "", "", "", "  CD"}}},
      // a last line without a line end
      {"a\nb\nlast", {{"last", "", "", "", "", "", "", ""}}},
      // CR-only line ends are line ends too; the CR CR LF of the format stays one line end
      {"a\rb\rc\rd\r", {{"c", "", "", "", "", "", "", ""}, {"d", "", "", "", "", "", "", ""}}},
      {"a\rb\r\r\nc\r\r\n", {{"c", "", "", "", "", "", "", ""}}},
      {"a\rb\r\rc", {{"", "", "", "", "", "", "", ""}, {"c", "", "", "", "", "", "", ""}}},
  };
  for (const auto& c : cases) {
    const std::string path = TempPath("reader.txt");
    WriteAll(path, c.bytes);
    CaptureFileReader reader(16);  // small reads: line ends across refills
    ASSERT_TRUE(reader.Open(path));
    std::string_view line;
    std::vector<std::vector<std::string>> got;
    for (int n = 0; reader.NextLine(line); ++n) {
      if (n < 2) continue;
      const RowTexts texts = SplitCaptureLine(line);
      got.emplace_back(texts.begin(), texts.end());
    }
    ASSERT_EQ(got.size(), c.rows.size()) << c.bytes;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], c.rows[i]);
    }
  }
}

// A read error is not the end of the file: it is told, with its reason.
TEST(CaptureFile, ReadErrorsAreNotTheEndOfTheFile) {
  for (const auto& [path, reason] :
       {std::pair<std::string, std::string>{::testing::TempDir(), "Is a directory"},
        {"/proc/self/mem", "Input/output error"}}) {
    CaptureFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    std::string_view line;
    EXPECT_FALSE(reader.NextLine(line));
    EXPECT_TRUE(reader.Failed()) << path;
    EXPECT_EQ(reader.Error(), reason);
  }
  CaptureFileReader missing;
  EXPECT_FALSE(missing.Open(TempPath("no-such-capture.txt")));
  EXPECT_EQ(missing.Error(), "No such file or directory");
}

// A line longer than the reader's limit is cut there and the rest of it skipped.
TEST(CaptureFile, OverlongLinesAreCut) {
  const std::string path = TempPath("long.txt");
  WriteAll(path, "a\nb\n" + std::string(CaptureFileReader::kMaxLineBytes + 5000, 'x') +
                     "\r\r\nnext\r\r\n");
  CaptureFileReader reader(4096);
  ASSERT_TRUE(reader.Open(path));
  std::vector<std::size_t> lengths;
  for (std::string_view line; reader.NextLine(line);) lengths.push_back(line.size());
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 1, CaptureFileReader::kMaxLineBytes, 5}));
  EXPECT_EQ(reader.LinesCut(), 1u);
}

// Reads of a megabyte run ahead on a helper thread: the lines are those of small reads, across
// the chunk boundaries, lines longer than the room kept before a chunk, and cut lines.
TEST(CaptureFile, ReadAheadGivesTheLinesOfSmallReads) {
  std::mt19937 rng(3);
  std::string bytes;
  while (bytes.size() < 5'000'000) {
    const std::size_t length = rng() % 8 == 0 ? rng() % 20000 : rng() % 200;
    bytes.append(length, static_cast<char>('a' + rng() % 26));
    bytes += std::array<const char*, 4>{"\r\r\n", "\r\n", "\n", "\r"}[rng() % 4];
  }
  // Long lines: one whole in a megabyte's read, one that fills the buffer, one at the end.
  bytes += std::string(CaptureFileReader::kMaxLineBytes + 3'000, 'y') + "\r\r\n";
  bytes += std::string(CaptureFileReader::kMaxLineBytes + 3'000'000, 'z') + "\r\r\nlast\n";
  bytes += std::string(CaptureFileReader::kMaxLineBytes + 10, 'x');
  const std::string path = TempPath("read-ahead.txt");
  WriteAll(path, bytes);
  const auto lines = [&](std::size_t readSize) {
    CaptureFileReader reader(readSize);
    EXPECT_TRUE(reader.Open(path));
    std::vector<std::string> all;
    for (std::string_view line; reader.NextLine(line);) all.emplace_back(line);
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.LinesCut(), 3u) << readSize;
    return all;
  };
  const std::vector<std::string> ahead = lines(std::size_t{1} << 20);
  EXPECT_EQ(ahead, lines(4093));
  ASSERT_GE(ahead.size(), 4u);
  EXPECT_EQ(ahead[ahead.size() - 2], "last");
  for (const std::string& line : ahead) EXPECT_LE(line.size(), CaptureFileReader::kMaxLineBytes);
}

TEST(CaptureFile, FieldsWithBinaryBytesAndTheFormatColumn) {
  std::string line(140, ' ');
  line.replace(0, 3, "12\0", 3);
  line.replace(8, 7, "Receive");
  line.replace(80, 12, "Remote Frame");
  line.replace(128, 5, "01 02");
  line += "\r";
  const RowTexts texts = SplitCaptureLine(line);
  EXPECT_EQ(texts[0], std::string_view("12\0", 3));
  EXPECT_EQ(texts[1], "Receive");
  EXPECT_EQ(texts[4], "Remote Frame");  // not cut at its space
  EXPECT_EQ(texts[7], "01 02" + std::string(7, ' '));
}

// write -> read -> write gives identical bytes, for every kind of row.
TEST(CaptureFile, RoundTripIsByteIdentical) {
  MonitorLog log;
  test::FakeTable table;
  test::FakeBackup backup;
  test::FakeClock clock;
  Recorder recorder(log, table, backup, clock);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    recorder.SetTimeDisplayFormat(i % 3 == 0 ? TimeDisplayFormat::Detailed
                                             : TimeDisplayFormat::Interval);
    clock.Advance(7);
    const CanFrame frame{
        i * 7919u,
        i % 2 == 0,
        i % 5 == 0,
        static_cast<std::uint8_t>(i % 16),
        {static_cast<std::uint8_t>(i), 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(i >> 8)}};
    if (i % 4 == 0) {
      recorder.RecordSentFrames({&frame, 1});
    } else {
      recorder.RecordReceivedFrame(frame);
    }
  }
  const std::string first = TempPath("round1.txt"), second = TempPath("round2.txt");
  ASSERT_TRUE(WriteActiveRows(log, first, "10.0.0.1").ok);
  log.BeginLoad();
  CaptureFileReader reader;
  ASSERT_TRUE(reader.Open(first));
  EXPECT_EQ(LoadCaptureRows(log, table, reader), "10.0.0.1");
  EXPECT_EQ(log.RowCount(), 3000u);
  ASSERT_TRUE(WriteActiveRows(log, second, "10.0.0.1").ok);
  EXPECT_EQ(ReadAll(first), ReadAll(second));
  std::string text;
  log.RowText(5, Column::Format, text);
  EXPECT_EQ(text, "Remote Frame");
}

}  // namespace
}  // namespace tarv
