// Tarv's logs read by independent tools, and theirs read by Tarv: python-can (ASC, candump),
// can-utils (log2asc, asc2log) and tshark (PCAP-NG). A test whose tool is missing says so and
// is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;

const std::string kCli = TARV_CLI_PATH;
const std::string kPythonTool = TARV_CAN_LOG_TOOL;
const std::string kPython = "/usr/bin/python3";

// Standard and extended, data and remote frames (with and without a length), received and
// sent, 0 to 8 bytes; times to the millisecond, so that a capture file keeps them too.
const std::string kFrames =
    "(1797300000.125000) tarv0 123#1122334455667788\n"
    "(1797300000.250000) tarv0 7FF# T\n"
    "(1797300001.000000) tarv0 18FF50E5#0102 T\n"
    "(1797300001.500000) tarv0 00000123#R\n"
    "(1797300002.750000) tarv0 456#R3\n"
    "(1797300003.001000) tarv0 1FFFFFFF#AABBCC\n";

class FormatsInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::FreshTestDir();
    std::ofstream(Path("frames.log")) << kFrames;
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }
  std::string Path(const std::string& name) { return (dir / name).string(); }
  // Runs a program; its standard output, and its exit status in `status`.
  std::string Run(const std::vector<std::string>& argv, int& status) {
    test::Process p(argv, Path("stderr.txt"));
    std::string out;
    for (std::string line; !(line = p.ReadLine()).empty();) out += line + "\n";
    status = p.Wait();
    return out;
  }
  void Convert(const std::string& in, const std::string& out,
               std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {kCli, "convert", Path(in), Path(out)};
    argv.insert(argv.end(), options.begin(), options.end());
    int status = 0;
    Run(argv, status);
    EXPECT_EQ(status, 0) << in << " -> " << out << ": " << test::FileText(Path("stderr.txt"));
  }
  bool PythonCan() {
    int status = 0;
    Run({kPython, "-c", "import can"}, status);
    return status == 0;
  }
  // The frames of a candump log without their times, and each time less the first's, in µs.
  static std::string FramesAndGaps(const std::string& log) {
    std::istringstream in(log);
    std::string result, line;
    long long first = -1;
    while (std::getline(in, line)) {
      const std::size_t close = line.find(')'), blank = line.find(' ', close + 2);
      const std::string stamp = line.substr(1, close - 1);
      const long long micros = std::stoll(stamp.substr(0, stamp.find('.'))) * 1'000'000 +
                               std::stoll(stamp.substr(stamp.find('.') + 1));
      if (first < 0) first = micros;
      std::string frame = line.substr(blank + 1);
      if (frame.ends_with(" R")) frame.resize(frame.size() - 2);  // received, said outright
      result += std::to_string(micros - first) + " " + frame + "\n";
    }
    return result;
  }

  fs::path dir;
};

TEST_F(FormatsInterop, PythonCanReadsOurAscAndCandumpLogs) {
  if (!PythonCan()) GTEST_SKIP() << "python3-can is not installed (scripts/setup installs it)";
  for (const char* name : {"ours.asc", "ours.log"}) {
    Convert("frames.log", name);
    int status = 0;
    EXPECT_EQ(Run({kPython, kPythonTool, "read", Path(name)}, status), kFrames) << name;
    EXPECT_EQ(status, 0) << test::FileText(Path("stderr.txt"));
  }
}

TEST_F(FormatsInterop, WeImportPythonCanAscAndCandumpLogsExactly) {
  if (!PythonCan()) GTEST_SKIP() << "python3-can is not installed (scripts/setup installs it)";
  for (const char* name : {"theirs.asc", "theirs.log"}) {
    int status = 0;
    Run({kPython, kPythonTool, "write", Path("frames.log"), Path(name)}, status);
    ASSERT_EQ(status, 0) << test::FileText(Path("stderr.txt"));
    Convert(name, "back.log");
    std::string expected = kFrames;
    // python-can 4.1 writes a remote frame to a candump log as "R" without its length.
    if (std::string_view(name).ends_with(".log")) expected.replace(expected.find("#R3"), 3, "#R");
    EXPECT_EQ(test::FileText(Path("back.log")), expected) << name;
  }
}

// log2asc keeps the date to the second and asc2log cannot read a date in this locale, so only
// the frames, their directions and the times between them are theirs to agree on.
TEST_F(FormatsInterop, CanUtilsAgreeOnFramesDirectionsAndGaps) {
  if (!fs::exists("/usr/bin/log2asc") || !fs::exists("/usr/bin/asc2log")) {
    GTEST_SKIP() << "can-utils is not installed (scripts/setup installs it)";
  }
  int status = 0;
  Run({"/usr/bin/log2asc", "-I", Path("frames.log"), "-O", Path("theirs.asc"), "tarv0"}, status);
  ASSERT_EQ(status, 0);
  Convert("theirs.asc", "theirs-back.log");
  EXPECT_EQ(FramesAndGaps(test::FileText(Path("theirs-back.log"))), FramesAndGaps(kFrames));

  Convert("frames.log", "ours.asc");
  Run({"/usr/bin/asc2log", "-I", Path("ours.asc"), "-O", Path("ours-back.log")}, status);
  ASSERT_EQ(status, 0);
  std::string log = test::FileText(Path("ours-back.log"));
  for (std::size_t at; (at = log.find(" can0 ")) != std::string::npos;)
    log.replace(at, 6, " tarv0 ");
  EXPECT_EQ(FramesAndGaps(log), FramesAndGaps(kFrames));
}

TEST_F(FormatsInterop, TsharkReadsOurPcapng) {
  if (!fs::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark is not installed";
  Convert("frames.log", "ours.pcapng");
  int status = 0;
  const std::string fields = Run({"/usr/bin/tshark",
                                  "-r",
                                  Path("ours.pcapng"),
                                  "-T",
                                  "fields",
                                  "-E",
                                  "separator=,",
                                  "-e",
                                  "frame.time_epoch",
                                  "-e",
                                  "can.id",
                                  "-e",
                                  "can.flags.xtd",
                                  "-e",
                                  "can.flags.rtr",
                                  "-e",
                                  "can.len",
                                  "-e",
                                  "data.data",
                                  "-e",
                                  "frame.packet_flags_direction"},
                                 status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fields,
            "1797300000.125000000,291,0,0,8,1122334455667788,0x00000001\n"
            "1797300000.250000000,2047,0,0,0,,0x00000002\n"
            "1797300001.000000000,419385573,1,0,2,0102,0x00000002\n"
            "1797300001.500000000,291,1,1,0,,0x00000001\n"
            // A remote frame's length, with the zeros of its data field.
            "1797300002.750000000,1110,0,1,3,000000,0x00000001\n"
            "1797300003.001000000,536870911,1,0,3,aabbcc,0x00000001\n");
}

// Every format there and back through Tarv alone, a capture file with the start time given.
TEST_F(FormatsInterop, EveryFormatComesBackWhole) {
  for (const char* name : {"x.asc", "x.pcapng", "x.txt"}) {
    Convert("frames.log", name);
    Convert(name, std::string(name) + ".log", {"--to", "candump"});
  }
  EXPECT_EQ(test::FileText(Path("x.asc.log")), kFrames);
  EXPECT_EQ(test::FileText(Path("x.pcapng.log")), kFrames);
  // The capture file's rows count from the first frame; its start time is given back.
  Convert("x.txt", "x.txt.log", {"--start-time", "2026-12-15T02:00:00.125Z"});
  EXPECT_EQ(test::FileText(Path("x.txt.log")), kFrames);
}

}  // namespace
}  // namespace tarv
