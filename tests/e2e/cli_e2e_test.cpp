// tarv-gateway-sim and tarv-cli as a user runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "process.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSim = TARV_SIM_PATH;
const std::string kCli = TARV_CLI_PATH;

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::FreshTestDir(); }
  void TearDown() override {
    sim.reset();
    if (!HasFailure()) fs::remove_all(dir);  // a failure's files stay for a look
  }
  // Starts the simulator and gives its data port; its other ports go to `ports`.
  int StartSim(std::vector<std::string> options) {
    std::vector<std::string> argv = {kSim, "--discovery-port", "0", "--config-port",
                                     "0",  "--data-port",      "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    sim = std::make_unique<test::Process>(argv, (dir / "sim.err").string());
    std::smatch match;
    const std::string line = sim->ReadLine();
    if (!std::regex_search(
            line, match,
            std::regex(
                R"(discovery [0-9.]+:([0-9]+) config [0-9.]+:([0-9]+) data [0-9.]+:([0-9]+))"))) {
      return 0;
    }
    discoveryPort = match[1];
    configPort = match[2];
    return std::stoi(match[3]);
  }
  int CliOut(std::vector<std::string> args, std::string& out) {
    args.insert(args.begin(), kCli);
    test::Process cli(args, (dir / "cli.err").string());
    for (std::string line; !(line = cli.ReadLine()).empty();) out += line + "\n";
    return cli.Wait();
  }
  int Cli(std::vector<std::string> args) {
    args.insert(args.begin(), kCli);
    test::Process cli(args, (dir / "cli.err").string());
    return cli.Wait();
  }
  std::string CliErr() { return test::FileText((dir / "cli.err").string()); }
  // A row of a capture file, its texts at their columns.
  static std::string Row(const std::string& direction, const std::string& time,
                         const std::string& id, const std::string& format, const std::string& type,
                         const std::string& length, const std::string& data,
                         const std::string& number = "0") {
    auto pad = [](std::string t, std::size_t w) {
      return t.size() < w ? t + std::string(w - t.size(), ' ') : t;
    };
    return pad(number, 8) + pad(direction, 28) + pad(time, 28) + pad(id, 16) + pad(format, 16) +
           pad(type, 16) + pad(length, 16) + data + "\r\r\n";
  }
  static constexpr const char* kHeading =
      "IP Address:                Software Version:1.1.0\r\r\nNo.\r\r\n";
  std::string Path(const std::string& name) { return (dir / name).string(); }

  fs::path dir;
  std::unique_ptr<test::Process> sim;
  std::string discoveryPort, configPort;
};

TEST_F(CliEndToEnd, CaptureWithBackupsThenConvert) {
  const int port = StartSim({"--rate", "20000", "--stamped"});
  ASSERT_GT(port, 0);
  ASSERT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway",
                 "127.0.0.1:" + std::to_string(port), "--stamped", "--line-limit", "1000",
                 "--count", "2500", "--output", Path("out.txt"), "--backup-dir", Path("backup")}),
            0)
      << CliErr();
  EXPECT_NE(CliErr().find("frames received 2500, rows recorded 2500, sequences retired 2"),
            std::string::npos)
      << CliErr();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "backup"), {}), 2);
  const std::string out = test::FileText(Path("out.txt"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 502);
  EXPECT_TRUE(out.starts_with("IP Address:127.0.0.1                Software Version:1.1.0\r\r\n"));

  ASSERT_EQ(Cli({"convert", Path("out.txt"), Path("again.txt")}), 0) << CliErr();
  EXPECT_EQ(test::FileText(Path("again.txt")), out);
  ASSERT_EQ(Cli({"convert", Path("out.txt"), Path("dump.log"), "--to", "candump"}), 0) << CliErr();
  const std::string dump = test::FileText(Path("dump.log"));
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 500);
  EXPECT_TRUE(std::regex_search(
      dump, std::regex(R"(^\([0-9]+\.[0-9]{6}\) tarv0 [0-9A-F]{3}#([0-9A-F]{2})*\n)")))
      << dump.substr(0, 200);

  // The last frame fills the sequence, which is retired: the output is empty, and says why.
  ASSERT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway",
                 "127.0.0.1:" + std::to_string(port), "--stamped", "--line-limit", "1000",
                 "--count", "1000", "--output", Path("full.txt"), "--backup-dir", Path("full")}),
            0)
      << CliErr();
  EXPECT_NE(CliErr().find(Path("full.txt") +
                          " holds no rows: the last sequence reached the line "
                          "limit and was retired, so the rows of this capture "
                          "are in the backup files in " +
                          Path("full")),
            std::string::npos)
      << CliErr();
}

// A capture's backups and its last rows, or the folder they are in, read as one timeline by
// convert, stats and transactions, as the one file the rows would make; python-can reads the
// log so made with its times running on across the files.
TEST_F(CliEndToEnd, ABackupFolderReadsAsOneTimeline) {
  const int port = StartSim({"--rate", "1000", "--stamped", "--pattern", "uds"});
  ASSERT_GT(port, 0);
  ASSERT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway",
                 "127.0.0.1:" + std::to_string(port), "--stamped", "--line-limit", "1000",
                 "--count", "2500", "--output", Path("last.txt"), "--backup-dir", Path("backup")}),
            0)
      << CliErr();
  // The whole capture as one capture file, numbered from 0 across it.
  ASSERT_EQ(Cli({"convert", Path("backup"), Path("last.txt"), Path("all.txt")}), 0) << CliErr();
  const std::string all = test::FileText(Path("all.txt"));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2502);
  EXPECT_NE(all.find("\r\r\n2499    "), std::string::npos);

  // The same statistics and messages from the pieces as from the whole.
  for (const char* command : {"stats", "transactions"}) {
    std::string whole, pieces;
    ASSERT_EQ(CliOut({command, Path("all.txt")}, whole), 0) << CliErr();
    ASSERT_EQ(CliOut({command, Path("backup"), Path("last.txt")}, pieces), 0) << CliErr();
    EXPECT_EQ(pieces, whole) << command;
    EXPECT_GT(std::count(whole.begin(), whole.end(), '\n'), 3) << command;
  }

  // A range of rows across the join of two files, and a log python-can reads.
  ASSERT_EQ(
      Cli({"convert", Path("backup"), Path("last.txt"), Path("join.txt"), "--rows", "998-1001"}), 0)
      << CliErr();
  const std::string join = test::FileText(Path("join.txt"));
  EXPECT_EQ(std::count(join.begin(), join.end(), '\n'), 6);
  EXPECT_NE(join.find("\n998 "), std::string::npos);
  EXPECT_NE(join.find("\n1   "), std::string::npos);  // the second file's row 1 keeps its number
  ASSERT_EQ(Cli({"convert", Path("backup"), Path("last.txt"), Path("all.log")}), 0) << CliErr();
  // A range of frames that ends inside the first file (the reading stops there).
  ASSERT_EQ(Cli({"convert", Path("backup"), Path("last.txt"), Path("ten.log"), "--rows", "10-19"}),
            0)
      << CliErr();
  const std::string ten = test::FileText(Path("ten.log"));
  EXPECT_EQ(std::count(ten.begin(), ten.end(), '\n'), 10);
  std::string checked;
  test::Process python({"/usr/bin/python3", "-c",
                        "import can, sys\n"
                        "t = [m.timestamp for m in can.CanutilsLogReader(sys.argv[1])]\n"
                        "print(len(t), all(b >= a for a, b in zip(t, t[1:])))\n",
                        Path("all.log")},
                       Path("python.err"));
  for (std::string line; !(line = python.ReadLine()).empty();) checked += line;
  EXPECT_EQ(python.Wait(), 0) << test::FileText(Path("python.err"));
  EXPECT_EQ(checked, "2500 True");

  // Logs and capture files do not mix; a folder of nothing is said to be one.
  fs::create_directories(dir / "empty");
  EXPECT_EQ(Cli({"stats", Path("empty")}), 1);
  EXPECT_NE(CliErr().find("the folder " + Path("empty") + " holds no file"), std::string::npos);
  EXPECT_EQ(Cli({"convert", Path("all.txt"), Path("all.log"), Path("mixed.log")}), 1);
  EXPECT_NE(CliErr().find("cannot be read as one timeline"), std::string::npos) << CliErr();
}

TEST_F(CliEndToEnd, UdpCaptureEndsAtItsDuration) {
  const int port = StartSim({"--mode", "4", "--local-port", "0"});  // the sim learns no peer port
  ASSERT_GT(port, 0);
  EXPECT_EQ(Cli({"capture", "--mode", "udp", "--gateway", "127.0.0.1", "--local-port", "0",
                 "--duration", "0.3", "--backup-dir", Path("backup")}),
            0)
      << CliErr();
  EXPECT_NE(CliErr().find("frames received 0"), std::string::npos);
}

TEST_F(CliEndToEnd, DiscoverAndGateway) {
  // Its own loopback address: after the switch it serves on port 8888, apart from other tests.
  StartSim({"--bind", "127.0.0.3", "--discovery-bind", "0.0.0.0", "--serial", "123456", "--mode",
            "3", "--baud", "0", "--restart-delay-ms", "100"});
  ASSERT_FALSE(configPort.empty());
  std::string out;
  ASSERT_EQ(CliOut({"discover", "--address", "127.255.255.255", "--port", discoveryPort}, out), 0)
      << CliErr();
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n 1 +123456 +QR750-BX-LN +127\.0\.0\.3 )")))
      << out;

  out.clear();  // a TCP client gateway is not taken over without the switch
  EXPECT_EQ(CliOut({"gateway", "--gateway", "127.0.0.3", "--config-port", configPort}, out), 1);
  out.clear();
  ASSERT_EQ(CliOut({"gateway", "--gateway", "127.0.0.3", "--config-port", configPort,
                    "--switch-to-tcp-server", "--restart-wait-ms", "300"},
                   out),
            0)
      << CliErr();
  EXPECT_NE(
      out.find("link mode 2\ngateway port 8888\nlocal port 0\ntime stamps off\nbaud rate 1000K"),
      std::string::npos)
      << out;
  out.clear();
  ASSERT_EQ(CliOut({"gateway", "--gateway", "127.0.0.3", "--config-port", configPort, "--baud",
                    "125K", "--restart", "--restart-wait-ms", "300"},
                   out),
            0)
      << CliErr();
  out.clear();
  ASSERT_EQ(CliOut({"gateway", "--gateway", "127.0.0.3", "--config-port", configPort}, out), 0);
  EXPECT_NE(out.find("baud rate 125K"), std::string::npos) << out;
}

TEST_F(CliEndToEnd, SendReachesTheGateway) {
  const std::string received = Path("received.txt");
  const int port = StartSim({"--record-received", received});
  ASSERT_GT(port, 0);
  const std::string gateway = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(Cli({"send", "--mode", "tcp-client", "--gateway", gateway, "--id", "7FF", "--frames",
                 "3", "--times", "2", "--interval", "1", "--inc-id", "--inc-data", "--output",
                 Path("sent.txt")}),
            0)
      << CliErr();
  std::string lines;
  for (int i = 0; i < 100; ++i) {
    lines = test::FileText(received);
    if (std::count(lines.begin(), lines.end(), '\n') >= 6) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Each line starts with when the record arrived.
  lines = std::regex_replace(lines, std::regex("^[0-9]+\\.[0-9]{6} ", std::regex::multiline), "");
  EXPECT_EQ(lines,
            "7FF S D 8 11 22 33 44 55 66 77 88\n800 S D 8 11 22 33 44 55 66 77 89\n"
            "801 S D 8 11 22 33 44 55 66 77 8A\n7FF S D 8 11 22 33 44 55 66 77 88\n"
            "800 S D 8 11 22 33 44 55 66 77 89\n801 S D 8 11 22 33 44 55 66 77 8A\n");
  const std::string sent = test::FileText(Path("sent.txt"));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 8);
  EXPECT_NE(sent.find("Send"), std::string::npos);
}

// Bad arguments are refused with the argument's name and status 2; nothing is sent.
TEST_F(CliEndToEnd, SendRefusesWhatItCannotSend) {
  const int port = StartSim({"--record-received", Path("received.txt")});
  ASSERT_GT(port, 0);
  const std::vector<std::string> link = {"send", "--mode", "tcp-client", "--gateway",
                                         "127.0.0.1:" + std::to_string(port)};
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {{{"--id", "1", "--length", "-1"}, "--length"},
               {{"--id", "1", "--length", "16"}, "--length"},
               {{"--id", "800"}, "--id"},
               {{"--id", "ZZZ"}, "--id"},
               {{"--id", "1", "--data", "GG HH"}, "--data"},
               {{"--id", "1", "--times", "-5"}, "--times"},
               {{"--id", "1", "--frames", "0", "--times", "999999999"}, "--frames"},
               {{"--id", "20000000", "--extended"}, "--id"}};
  for (const auto& c : cases) {
    std::vector<std::string> args = link;
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Cli(args), 2) << c.named;
    EXPECT_NE(CliErr().find(c.named), std::string::npos) << CliErr();
  }
  EXPECT_EQ(test::FileText(Path("received.txt")), "");

  // A sending list that cannot be read, or is damaged, is told and nothing goes out.
  std::vector<std::string> list = link;
  list.insert(list.end(), {"--list", dir.string()});
  EXPECT_EQ(Cli(list), 1);
  EXPECT_NE(CliErr().find("Is a directory"), std::string::npos) << CliErr();
  std::ofstream(Path("damaged.chg"), std::ios::binary)
      << std::string("\x64\0\0\0\3\0\0\0\0\6Normal", 14);
  list.back() = Path("damaged.chg");
  EXPECT_EQ(Cli(list), 1);
  EXPECT_NE(CliErr().find("read 0 of the 3 entries"), std::string::npos) << CliErr();
  EXPECT_EQ(test::FileText(Path("received.txt")), "");
}

// SIGINT and SIGTERM stop a long send at once; the rows recorded are still written.
TEST_F(CliEndToEnd, SendStopsOnASignalAndKeepsItsRows) {
  const int port = StartSim({});
  ASSERT_GT(port, 0);
  for (const int signal : {SIGINT, SIGTERM}) {
    test::Process cli(
        {kCli, "send", "--mode", "tcp-client", "--gateway", "127.0.0.1:" + std::to_string(port),
         "--id", "123", "--times", "100000", "--interval", "5", "--output", Path("sent.txt")},
        Path("cli.err"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    cli.Signal(signal);
    EXPECT_EQ(cli.Wait(), 1) << signal;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(CliErr().find("stopped by a signal"), std::string::npos) << CliErr();
    const std::string sent = test::FileText(Path("sent.txt"));
    EXPECT_GT(std::count(sent.begin(), sent.end(), '\n'), 10) << signal;
  }
}

// replay plays a log's received frames the filter passes, says how many and how late, and stops
// cleanly on a signal; what it cannot do is refused.
// UDP has no back pressure: as fast as the link takes is as fast as the gateway's bus carries
// the frames, at the baud rate its configuration tells, so the gateway gets every frame.
TEST_F(CliEndToEnd, ReplayOverUdpIsPacedToTheBus) {
  const std::string received = Path("received.txt");
  const int port = StartSim({"--mode", "4", "--local-port", "0", "--record-received", received});
  ASSERT_GT(port, 0);
  std::string log;
  for (int i = 0; i < 900; ++i) {
    log += "(1700000000." + std::to_string(100000 + i) + ") can0 " + std::to_string(100 + i % 500) +
           "#1122334455667788\n";
  }
  std::ofstream(Path("burst.log")) << log;
  std::string out;
  ASSERT_EQ(CliOut({"replay", Path("burst.log"), "--mode", "udp", "--gateway",
                    "127.0.0.1:" + std::to_string(port), "--local-port", "0", "--speed", "0",
                    "--config-port", configPort},
                   out),
            0)
      << CliErr();
  EXPECT_NE(out.find("frames sent 900\n"), std::string::npos) << out;
  EXPECT_NE(CliErr().find("paced to what a bus of 250K carries, the gateway's baud rate"),
            std::string::npos)
      << CliErr();
  std::string lines;
  for (int i = 0; i < 100 && std::count(lines.begin(), lines.end(), '\n') < 900; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = test::FileText(received);
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 900);
}

TEST_F(CliEndToEnd, ReplayPlaysALogAndStopsOnASignal) {
  const std::string received = Path("received.txt");
  const int port = StartSim({"--record-received", received});
  ASSERT_GT(port, 0);
  const std::string log = Path("drive.log");
  std::ofstream(log) << "(1700000000.000000) can0 7DF#0201\n"
                        "(1700000000.050000) can0 7E8#0341 T\n"
                        "(1700000000.100000) can0 7E8#0441\n"
                        "(1700000000.200000) can0 123#\n";
  const std::vector<std::string> link = {
      "replay", log, "--mode", "tcp-client", "--gateway", "127.0.0.1:" + std::to_string(port)};
  std::vector<std::string> args = link;
  args.insert(args.end(),
              {"--speed", "2", "--filter", "7E0-7EF, 7DF", "--output", Path("rows.txt")});
  std::string out;
  ASSERT_EQ(CliOut(args, out), 0) << CliErr();
  EXPECT_NE(out.find("frames sent 2\nlateness p50 "), std::string::npos) << out;
  std::string lines;
  for (int i = 0; i < 100 && std::count(lines.begin(), lines.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = test::FileText(received);
  }
  lines = std::regex_replace(lines, std::regex("^[0-9]+\\.[0-9]{6} ", std::regex::multiline), "");
  EXPECT_EQ(lines, "7DF S D 2 02 01 00 00 00 00 00 00\n7E8 S D 2 04 41 00 00 00 00 00 00\n");
  const std::string rows = test::FileText(Path("rows.txt"));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4);  // the heading's two and two rows

  // Two logs played as one, the second's frames after the first's.
  std::ofstream(Path("later.log")) << "(1700000000.300000) can0 7E8#0541\n";
  args = link;
  args.insert(args.begin() + 2, Path("later.log"));
  args.insert(args.end(), {"--speed", "0"});
  ASSERT_EQ(Cli(args), 0) << CliErr();
  EXPECT_NE(CliErr().find("replaying 4 frames of the 2 inputs over 0.300 s"), std::string::npos)
      << CliErr();

  args = link;
  args.insert(args.begin(), kCli);
  args.insert(args.end(), {"--loop", "0", "--speed", "0"});
  test::Process cli(args, Path("cli.err"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_NE(CliErr().find("stopped by a signal"), std::string::npos) << CliErr();

  const struct {
    std::vector<std::string> args;
    int status;
    const char* named;
  } cases[] = {{{"--speed", "-1"}, 2, "--speed"},
               {{"--loop", "x"}, 2, "--loop"},
               {{"--max-gap", "0"}, 2, "--max-gap"},
               {{"--filter", "7G0"}, 2, "7G0"},
               {{"--direction", "up"}, 2, "--direction"},
               {{"--filter", "555"}, 1, "the filter passes none"}};
  for (const auto& c : cases) {
    args = link;
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Cli(args), c.status) << c.named;
    EXPECT_NE(CliErr().find(c.named), std::string::npos) << CliErr();
  }
  EXPECT_EQ(Cli({"replay", Path("missing.log"), "--mode", "tcp-client", "--gateway",
                 "127.0.0.1:" + std::to_string(port)}),
            1);
}

TEST_F(CliEndToEnd, DurationsThatAreNotTimesAreRefused) {
  for (const char* duration : {"inf", "nan", "1e300", "-1", "0", "2592001", "5s", ""}) {
    EXPECT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway", "127.0.0.1:1", "--duration",
                   duration}),
              2)
        << duration;
    EXPECT_NE(CliErr().find("--duration"), std::string::npos) << duration;
  }
}

// convert never damages a file: not its input, and not its output when it fails.
TEST_F(CliEndToEnd, ConvertReadsWholeOrSaysWhy) {
  const std::string header =
      "IP Address:10.0.0.1                Software Version:1.1.0\r\r\n"
      "No.     Transmission Direction      Time Stamp                  CAN ID          "
      "Format          ID Type         Data Length     Data\r\r\n";
  const std::string row =
      "0       Receive                     0                           123             "
      "Data Frame      Standard        1               AB\r\r\n";
  std::ofstream(Path("in.txt"), std::ios::binary) << header + row;
  EXPECT_EQ(Cli({"convert", Path("in.txt"), Path("in.txt")}), 1);
  EXPECT_EQ(test::FileText(Path("in.txt")), header + row);
  fs::create_symlink(Path("in.txt"), Path("link.txt"));
  EXPECT_EQ(Cli({"convert", Path("in.txt"), Path("link.txt")}), 1);
  EXPECT_EQ(test::FileText(Path("in.txt")), header + row);

  std::ofstream(Path("old.txt"), std::ios::binary) << "keep me";
  EXPECT_EQ(Cli({"convert", "/proc/self/mem", Path("old.txt")}), 1);
  EXPECT_NE(CliErr().find("cannot open /proc/self/mem"), std::string::npos) << CliErr();
  // A folder's files are the inputs, and the output is one of them.
  EXPECT_EQ(Cli({"convert", dir.string(), Path("old.txt")}), 1);
  EXPECT_NE(CliErr().find(Path("old.txt") + " itself"), std::string::npos) << CliErr();
  EXPECT_EQ(test::FileText(Path("old.txt")), "keep me");
  EXPECT_EQ(Cli({"convert", Path("missing.txt"), Path("x.txt")}), 1);
  EXPECT_NE(CliErr().find("No such file or directory"), std::string::npos);

  // CR-only line ends read line by line; a file with no row at all is not a capture.
  std::string crOnly = header + row;
  std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
  std::ofstream(Path("cr.txt"), std::ios::binary) << crOnly;
  ASSERT_EQ(
      Cli({"convert", Path("cr.txt"), Path("cr.log"), "--start-time", "1970-01-01T00:00:00Z"}), 0)
      << CliErr();
  EXPECT_EQ(test::FileText(Path("cr.log")), "(0.000000) tarv0 123#AB\n");
  // What no reader recognises is refused by every command, never taken for an empty capture.
  std::ofstream(Path("junk.txt"), std::ios::binary) << "hello\nworld\n(1.0) can0 XYZ#11\n";
  std::ofstream(Path("one.dbc"), std::ios::binary)
      << "BO_ 256 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" X\n";
  for (const std::string command : {"convert", "stats", "decode"}) {
    std::vector<std::string> args = {command, Path("junk.txt")};
    if (command == "convert") args.push_back(Path("junk.log"));
    if (command == "decode") args.insert(args.begin() + 1, {"--dbc", Path("one.dbc")});
    EXPECT_EQ(Cli(args), 1) << command;
    EXPECT_NE(CliErr().find(Path("junk.txt") + ": it is not a log Tarv reads"), std::string::npos)
        << command << ": " << CliErr();
  }
  EXPECT_FALSE(fs::exists(Path("junk.log")));
  // A candump log whose lines are not frames holds no frame: a failure, not "frames 0".
  std::ofstream(Path("bad.log"), std::ios::binary) << "(1.0) can0 XYZ#11\n(2.0) can0 12#\n";
  EXPECT_EQ(Cli({"stats", Path("bad.log")}), 1);
  EXPECT_NE(CliErr().find("no frames found in " + Path("bad.log")), std::string::npos) << CliErr();
  EXPECT_EQ(Cli({"convert", Path("bad.log"), Path("bad.txt")}), 1);
  EXPECT_FALSE(fs::exists(Path("bad.txt")));
  std::ofstream(Path("empty.txt"), std::ios::binary) << header;  // a capture of no rows
  EXPECT_EQ(Cli({"convert", Path("empty.txt"), Path("empty-again.txt")}), 0) << CliErr();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                           [](const std::string& n) { return n.ends_with(".part"); }));
}

// A pipe or FIFO is read once, whole: its format is known from the bytes read first.
// decode prints values exactly (every digit of a wide integer, the decimal a scaled value
// means) and identifiers as candump does, 3 digits standard and 8 extended; it tells the CAN FD
// messages of a DBC apart, without a warning for their signals.
TEST_F(CliEndToEnd, DecodePrintsExactValuesAndCandumpIdentifiers) {
  std::ofstream(Path("exact.dbc"), std::ios::binary) << R"(BU_: A
BO_ 1666 Wide: 8 A
 SG_ Count : 0|48@1+ (1,0) [0|0] "" A
BO_ 2147485314 Scaled: 8 A
 SG_ Volts : 0|16@1+ (0.1,0) [0|0] "V" A
BO_ 7 Fd: 64 A
 SG_ Far : 400|8@1+ (1,0) [0|0] "" A
)";
  std::ofstream(Path("exact.log"), std::ios::binary)
      << "(1.000000) can0 682#FFFFFFFFFF000000\n"
      << "(1.001000) can0 682#FEFFFFFFFF000000\n"
      << "(1.002000) can0 00000682#236F000000000000\n";
  std::string out;
  ASSERT_EQ(CliOut({"decode", "--dbc", Path("exact.dbc"), Path("exact.log")}, out), 0) << CliErr();
  EXPECT_EQ(out,
            "time_s,direction,can_id,message,signal,value,unit,text\n"
            "0.000,Receive,682,Wide,Count,1099511627775,,\n"
            "0.001,Receive,682,Wide,Count,1099511627774,,\n"
            "0.002,Receive,00000682,Scaled,Volts,2845.1,V,\n");
  EXPECT_NE(CliErr().find("exact.dbc: 1 CAN FD messages of more than 8 bytes; a classic CAN bus "
                          "does not carry them"),
            std::string::npos)
      << CliErr();

  // A capture file's detailed stamps count from its first detailed stamp, not from 1970.
  std::string capture = kHeading;
  capture += Row("Receive", "2024.3.7.9.5.2.45", "682", "Data Frame", "Standard", "8",
                 "01 00 00 00 00 00 00 00");
  capture += Row("Send", "2024.3.7.9.5.3.450", "682", "Data Frame", "Standard", "8",
                 "02 00 00 00 00 00 00 00", "1");
  std::ofstream(Path("detailed.txt"), std::ios::binary) << capture;
  std::string rows;
  ASSERT_EQ(CliOut({"decode", "--dbc", Path("exact.dbc"), Path("detailed.txt")}, rows), 0)
      << CliErr();
  EXPECT_EQ(rows,
            "time_s,direction,can_id,message,signal,value,unit,text\n"
            "0.000,Receive,682,Wide,Count,1,,\n"
            "1.405,Send,682,Wide,Count,2,,\n");

  // Texts are quoted as CSV needs, and a line longer than the output's buffer is written whole.
  const std::string longText(3 << 20, 'x');
  std::ofstream(Path("texts.dbc"), std::ios::binary)
      << "BO_ 1 M: 8 A\n SG_ S : 0|8@1+ (0.5,0) [0|0] \"m,s\" A\n"
      << "VAL_ 1 S 1 \"say \\\"hi\\\"\" 2 \"" << longText << "\" ;\n";
  std::ofstream(Path("texts.log"), std::ios::binary)
      << "(1.000000) can0 001#01\n(1.500000) can0 001#02\n(2.000000) can0 001#03\n";
  std::string texts;
  ASSERT_EQ(CliOut({"decode", "--dbc", Path("texts.dbc"), Path("texts.log")}, texts), 0)
      << CliErr();
  EXPECT_EQ(texts,
            "time_s,direction,can_id,message,signal,value,unit,text\n"
            "0.000,Receive,001,M,S,0.5,\"m,s\",\"say \"\"hi\"\"\"\n"
            "0.500,Receive,001,M,S,1,\"m,s\"," +
                longText +
                "\n"
                "1.000,Receive,001,M,S,1.5,\"m,s\",\n");
}

TEST_F(CliEndToEnd, PipesAreReadWhole) {
  std::string log;
  for (int i = 0; i < 5000; ++i) {
    log +=
        "(" + std::to_string(i) + ".000000) can0 100#" + (i % 2 ? "0102030405060708" : "R") + "\n";
  }
  std::ofstream(Path("one.dbc"), std::ios::binary)
      << "BO_ 256 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" X\n";
  const std::string fifo = Path("fifo");
  const auto feed = [&] { return std::jthread([&] { std::ofstream(fifo) << log; }); };
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    std::jthread feeder = feed();
    std::string out;
    ASSERT_EQ(CliOut({"decode", "--dbc", Path("one.dbc"), fifo}, out), 0) << CliErr();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 2500) << CliErr();
  }
  {
    std::jthread feeder = feed();
    ASSERT_EQ(Cli({"convert", fifo, Path("out.log")}), 0) << CliErr();
    std::string written = log;  // the interface is written as Tarv's own
    for (std::size_t at = 0; (at = written.find("can0", at)) != std::string::npos;) {
      written.replace(at, 4, "tarv0");
    }
    EXPECT_TRUE(test::FileText(Path("out.log")) == written);
  }
  {
    std::jthread feeder = feed();
    std::string out;
    ASSERT_EQ(CliOut({"stats", fifo, "--summary"}, out), 0) << CliErr();
    EXPECT_NE(out.find("frames 5000\n"), std::string::npos) << out;
  }
}

// A signal during convert removes the temporary file; one the caller told it to ignore (a
// command started in the background ignores SIGINT) stays ignored.
TEST_F(CliEndToEnd, ASignalDuringConvertLeavesNoTemporaryFile) {
  const std::string fifo = Path("slow");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto partFiles = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().string().ends_with(".part");
    return n;
  };
  for (const bool background : {false, true}) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    if (background) ::sigaction(SIGINT, &ignore, &before);
    test::Process cli({kCli, "convert", fifo, Path("out.log")}, (dir / "cli.err").string());
    if (background) ::sigaction(SIGINT, &before, nullptr);
    const int writer = ::open(fifo.c_str(), O_WRONLY);  // waits for convert to open it
    ASSERT_GE(writer, 0);
    const std::string line = "(1.000000) can0 123#11\n";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(::write(writer, line.data(), line.size()), 23);
    for (int i = 0; i < 500 && partFiles() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(partFiles(), 1);
    if (background) {
      cli.Signal(SIGINT);
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(partFiles(), 1);  // still converting
    }
    cli.Signal(SIGTERM);
    EXPECT_NE(cli.Wait(), 0);
    ::close(writer);
    EXPECT_EQ(partFiles(), 0);
    EXPECT_FALSE(fs::exists(Path("out.log")));
  }
}

// Only valid CAN frames become candump lines; the rest are skipped and counted.
TEST_F(CliEndToEnd, CandumpExportWritesOnlyValidFrames) {
  const auto line = [](const std::string& time, const std::string& id, const std::string& format,
                       const std::string& type, const std::string& length,
                       const std::string& data) {
    return Row("Receive", time, id, format, type, length, data);
  };
  std::string file = kHeading;
  file += line("1.500", "7FF", "Data Frame", "Standard", "2", "11 22");  // good
  file += line("1.500", "800", "Data Frame", "Standard", "0", "");       // standard > 7FF
  file += line("1.500", "20000000", "Data Frame", "Extended", "0", "");  // > 1FFFFFFF
  file +=
      line("1.500", "123", "Data Frame", "Standard", "12", "01 02 03 04 05 06 07 08");  // code 12
  file += line("1.500", "123", "Data Frame", "Standard", "2", "11 22 33");      // more bytes
  file += line("1.-50", "123", "Data Frame", "Standard", "0", "");              // not a time
  file += line("2023.2.30.1.1.1.1", "123", "Data Frame", "Standard", "0", "");  // no such date
  file += line("2.000", "18FF50E5", "Remote Frame", "Extended", "0", "");       // good
  std::ofstream(Path("odd.txt"), std::ios::binary) << file;
  // Interval stamps count from the start time: here the epoch, in any zone.
  ASSERT_EQ(Cli({"convert", Path("odd.txt"), Path("odd.log"), "--to", "candump", "--start-time",
                 "1970-01-01T01:00:00+01:00"}),
            0)
      << CliErr();
  // A length code above 8 is a frame of 8 bytes; candump holds the code only when asked to.
  EXPECT_EQ(test::FileText(Path("odd.log")),
            "(1.500000) tarv0 7FF#1122\n(1.500000) tarv0 123#0102030405060708\n"
            "(2.000000) tarv0 18FF50E5#R\n");
  EXPECT_NE(CliErr().find("3 frames read, skipped 5 rows that are not valid CAN frames; 3 frames "
                          "written as candump; 1 length codes above 8 written as 8 (--keep-dlc "
                          "keeps them)"),
            std::string::npos)
      << CliErr();
  ASSERT_EQ(Cli({"convert", Path("odd.txt"), Path("kept.log"), "--keep-dlc", "--start-time",
                 "1970-01-01T00:00:00Z"}),
            0)
      << CliErr();
  EXPECT_NE(test::FileText(Path("kept.log")).find("123#0102030405060708_C\n"), std::string::npos);
}

// The gateway hangs up inside a record: the capture ends at once, says so, and fails.
TEST_F(CliEndToEnd, CaptureEndsWhenTheGatewayHangsUp) {
  const int port = StartSim({"--rate", "2000", "--close-after", "100", "--trailing-bytes", "4"});
  ASSERT_GT(port, 0);
  EXPECT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway",
                 "127.0.0.1:" + std::to_string(port), "--backup-dir", Path("backup")}),
            1);
  EXPECT_NE(CliErr().find("frames received 100,"), std::string::npos) << CliErr();
  EXPECT_NE(CliErr().find("the gateway closed the connection"), std::string::npos) << CliErr();
  EXPECT_NE(CliErr().find("4 bytes of a partial record dropped"), std::string::npos) << CliErr();
}

// Rows retired past the line limit whose backup fails are lost: that is told and fails.
TEST_F(CliEndToEnd, LostBackupsFailTheCommand) {
  const int port = StartSim({});
  ASSERT_GT(port, 0);
  EXPECT_EQ(Cli({"send", "--mode", "tcp-client", "--gateway", "127.0.0.1:" + std::to_string(port),
                 "--id", "1", "--frames", "10", "--times", "3", "--interval", "0", "--line-limit",
                 "20", "--backup-dir", "/sys/tarv-test-backup"}),
            1);
  EXPECT_NE(CliErr().find("20 rows lost"), std::string::npos) << CliErr();
  EXPECT_NE(CliErr().find("cannot create the folder /sys/tarv-test-backup"), std::string::npos)
      << CliErr();
}

TEST_F(CliEndToEnd, FailuresSayWhy) {
  EXPECT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway", "127.0.0.1:1"}), 1);
  EXPECT_NE(CliErr().find("Connection failed, please confirm"), std::string::npos);
  EXPECT_EQ(Cli({"capture", "--mode", "serial", "--gateway", "127.0.0.1"}), 2);
  EXPECT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway", "127.0.0.1", "--output"}), 2);
  EXPECT_EQ(Cli({"frobnicate"}), 2);
  EXPECT_EQ(Cli({"gateway", "--gateway", "127.0.0.1", "--baud", "33K"}), 2);
}

// Periods in file order, a time that goes back left out of them, the last row's texts, and the
// bits of each frame as worked out by hand for the summary.
TEST_F(CliEndToEnd, StatsByIdentifierAndSummary) {
  std::string file = kHeading;
  file += Row("Receive", "0", "123", "Data Frame", "Standard", "2", "11 22");
  file += Row("Receive", "0.010", "123", "Data Frame", "Standard", "2", "11 23");
  file += Row("Send", "0.015", "7FF", "Data Frame", "Standard", "1", "AA");
  file += Row("Receive", "0.030", "123", "Data Frame", "Standard", "2", "11 24");
  file += Row("Receive", "0.035", "18FF50E5", "Remote Frame", "Extended", "0", "");
  file += Row("Receive", "0.040", "123", "Data Frame", "Standard", "2", "11 25");
  file += Row("Receive", "0.050", "ZZZ", "Data Frame", "Standard", "0", "");  // not a frame
  file += Row("Receive", "0.020", "123", "Data Frame", "Standard", "2", "11 26");
  std::ofstream(Path("stats.txt"), std::ios::binary) << file;
  std::string out;
  ASSERT_EQ(CliOut({"stats", Path("stats.txt")}, out), 0) << CliErr();
  EXPECT_EQ(out,
            "direction,id_type,can_id,count,remote,dlc,last_data,first_s,last_s,period_mean_ms,"
            "period_min_ms,period_max_ms,jitter_ms\n"
            "Receive,Standard,123,5,0,2,11 26,0.000,0.020,13.333,10.000,20.000,4.714\n"
            "Receive,Extended,18FF50E5,1,1,0,,0.035,0.035,,,,\n"
            "Send,Standard,7FF,1,0,1,AA,0.015,0.015,,,,\n");
  EXPECT_NE(CliErr().find("1 rows that are not frames skipped"), std::string::npos) << CliErr();
  out.clear();
  ASSERT_EQ(CliOut({"stats", Path("stats.txt"), "--summary", "--baud", "500K"}, out), 0);
  // Bits: 65 65 64 64 64 for 123, 58 for 7FF, 70 for the remote 18FF50E5.
  EXPECT_EQ(out,
            "frames 7\nreceive 6\nsend 1\nstandard 6\nextended 1\nremote 1\nids 3\nidentifiers 3\n"
            "duration_s 0.040\nframes_per_s 175.0\nbits 450\nbus_load_percent 2.25\n"
            "peak_load_percent 0.09\n");
  EXPECT_EQ(CliErr().find("baud rate"), std::string::npos) << CliErr();
  // 450 bits in 40 ms cannot have been on a bus of 10 kbit/s.
  out.clear();
  ASSERT_EQ(CliOut({"stats", Path("stats.txt"), "--summary", "--baud", "10K"}, out), 0);
  EXPECT_NE(CliErr().find("a load of 112.50% (peak 4.50%) cannot be on a bus of 10K: the baud "
                          "rate is probably wrong"),
            std::string::npos)
      << CliErr();
  EXPECT_EQ(Cli({"stats", Path("stats.txt"), "--baud", "500K"}), 2);
  EXPECT_EQ(Cli({"stats", Path("stats.txt"), "--summary", "--baud", "300K"}), 2);
  EXPECT_EQ(Cli({"stats", Path("missing.txt")}), 1);
}

// A log of more identifiers than are listed: the summary counts them all and says how many are
// listed, and stderr says what the list leaves out.
TEST_F(CliEndToEnd, StatsCountsEveryIdentifierPastTheListed) {
  std::ofstream log(Path("many.log"), std::ios::binary);
  char line[64];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 20'000; ++i) {
      std::snprintf(line, sizeof line, "(1.%06d) can0 %08X#11\n", i, 0x100000 + i * 3);
      log << line;
    }
    for (int i = 0; i < 100; ++i) {
      std::snprintf(line, sizeof line, "(2.%06d) can0 %03X#\n", i, i);
      log << line;
    }
  }
  log.close();
  std::string out;
  ASSERT_EQ(CliOut({"stats", Path("many.log"), "--summary"}, out), 0) << CliErr();
  EXPECT_NE(out.find("\nids 16384\nidentifiers 20100\n"), std::string::npos) << out;
  EXPECT_NE(CliErr().find("frames of identifiers past the first 16384 are not listed; of 20100 "
                          "identifiers in all"),
            std::string::npos)
      << CliErr();
}

// A filter writes or counts only the rows it shows, each keeping its own number; filter text
// that does not parse is refused before anything is written.
TEST_F(CliEndToEnd, ConvertAndStatsTakeAFilter) {
  const std::string rows[] = {
      Row("Receive", "0.001", "7E0", "Data Frame", "Standard", "1", "01", "0"),
      Row("Send", "0.002", "7E8", "Data Frame", "Standard", "1", "02", "1"),
      Row("Receive", "0.003", "7DF", "Data Frame", "Standard", "1", "03", "2"),
      Row("Receive", "0.004", "18FF0034", "Data Frame", "Extended", "1", "04", "3"),
      Row("Receive", "0.005", "18FF1234", "Remote Frame", "Extended", "0", "", "4"),
      Row("Receive", "0.006", "7E5", "Data Frame", "Standard", "1", "05", "5"),
  };
  std::string file = kHeading;
  for (const std::string& row : rows) file += row;
  std::ofstream(Path("in.txt"), std::ios::binary) << file;

  ASSERT_EQ(Cli({"convert", Path("in.txt"), Path("out.txt"), "--filter",
                 " 7e0-7EF , !7E5,18FF0000:1FFFF00"}),
            0)
      << CliErr();
  const std::string out = test::FileText(Path("out.txt"));
  EXPECT_TRUE(out.ends_with(rows[0] + rows[1] + rows[3])) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 3) << out;
  EXPECT_NE(CliErr().find("3 rows that the filter does not show left out"), std::string::npos);

  ASSERT_EQ(Cli({"convert", Path("in.txt"), Path("out.log"), "--start-time", "1970-01-01T00:00:00Z",
                 "--filter", "7E0-7EF", "--direction", "receive"}),
            0)
      << CliErr();
  EXPECT_EQ(test::FileText(Path("out.log")), "(0.001000) tarv0 7E0#01\n(0.006000) tarv0 7E5#05\n");

  std::string summary;
  ASSERT_EQ(CliOut({"stats", Path("in.txt"), "--summary", "--filter", "!7E0-7EF"}, summary), 0);
  EXPECT_TRUE(summary.starts_with("frames 3\nreceive 3\nsend 0\nstandard 1\nextended 2\n"))
      << summary;

  EXPECT_EQ(Cli({"convert", Path("in.txt"), Path("bad.txt"), "--filter", "7E0, 7G0"}), 2);
  EXPECT_NE(CliErr().find("Cannot read the filter term \"7G0\" at character 6: \"G\" is not a "
                          "hex digit."),
            std::string::npos)
      << CliErr();
  EXPECT_FALSE(fs::exists(Path("bad.txt")));
  EXPECT_EQ(Cli({"stats", Path("in.txt"), "--direction", "sideways"}), 2);
}

}  // namespace
}  // namespace tarv

namespace tarv {
namespace {

TEST_F(CliEndToEnd, TransactionsPrintsMessagesAsCsvAndSaysWhenThereAreNone) {
  std::ofstream(Path("diag.log"), std::ios::binary)
      << "(100.000000) can0 7E0#0322F190\n"
      << "(100.010000) can0 7E8#100B62F190313233\n"
      << "(100.011000) can0 7E0#30000000\n"
      << "(100.012000) can0 7E8#2134353637383900\n"
      << "(100.020000) can0 1CEEFF80#393000800A0A0019\n"
      << "(100.030000) can0 7E8#2200000000000000\n";
  std::string out;
  ASSERT_EQ(CliOut({"transactions", Path("diag.log"), "--filter", "7E0-7EF, 1CEEFF80"}, out), 0)
      << CliErr();
  EXPECT_EQ(out,
            "time_s,direction,protocol,can_id,source,target,kind,service,text,length,data\n"
            "0.000,Receive,uds,7E0,,,request,22,ReadDataByIdentifier F190,3,22F190\n"
            "0.012,Receive,uds,7E8,,,response,62,\"ReadDataByIdentifier F190 \"\"12345678\"\", "
            "12 ms after the request\",11,62F1903132333435363738\n"
            "0.020,Receive,j1939,1CEEFF80,80,FF,broadcast,EE00,\"Address claimed: identity "
            "12345, manufacturer 1024, ECU instance 2, function instance 1, function 10, "
            "vehicle system 0, vehicle system instance 9, industry group 1, fixed address\",8,"
            "393000800A0A0019\n"
            "0.030,Receive,isotp,7E8,,,error,,consecutive frame without a first frame,7,"
            "00000000000000\n");
  // The filter takes frames before they are put together: without 7E8 there is no answer.
  out.clear();
  ASSERT_EQ(CliOut({"transactions", Path("diag.log"), "--filter", "7E0", "--protocol", "uds"}, out),
            0);
  EXPECT_EQ(out,
            "time_s,direction,protocol,can_id,source,target,kind,service,text,length,data\n"
            "0.000,Receive,uds,7E0,,,request,22,ReadDataByIdentifier F190,3,22F190\n");

  std::ofstream(Path("empty.log")) << "";
  std::ofstream(Path("junk.txt")) << "hello\nworld\n";
  EXPECT_EQ(Cli({"transactions", Path("empty.log")}), 1);
  EXPECT_EQ(Cli({"transactions", Path("junk.txt")}), 1);
  EXPECT_NE(CliErr().find("junk.txt"), std::string::npos) << CliErr();
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"transactions", Path("diag.log"), "--protocol", "can"},
        {"transactions", Path("diag.log"), "--pair", "7E0"},
        {"transactions", Path("diag.log"), "--pair", "7E0:18DAF110"},
        {"transactions", Path("diag.log"), "--pair", "7E0:7E0"},
        {"transactions"}}) {
    EXPECT_EQ(Cli(bad), 2) << bad.back();
  }
}

}  // namespace
}  // namespace tarv
