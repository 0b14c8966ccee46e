// tarv-gateway-sim and tarv-cli as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "process.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;

const std::string kSim = TARV_SIM_PATH;
const std::string kCli = TARV_CLI_PATH;

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Starts the simulator and gives its data port; its other ports go to `ports`.
  int StartSim(std::vector<std::string> options) {
    std::vector<std::string> argv = {kSim, "--discovery-port", "0", "--config-port", "0",
                                     "--data-port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    sim = std::make_unique<test::Process>(argv, (dir / "sim.err").string());
    std::smatch match;
    const std::string line = sim->ReadLine();
    if (!std::regex_search(line, match,
                           std::regex(R"(discovery [0-9.]+:([0-9]+) config [0-9.]+:([0-9]+) data [0-9.]+:([0-9]+))"))) {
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
  std::string Path(const std::string& name) { return (dir / name).string(); }

  fs::path dir;
  std::unique_ptr<test::Process> sim;
  std::string discoveryPort, configPort;
};

TEST_F(CliEndToEnd, CaptureWithBackupsThenConvert) {
  const int port = StartSim({"--rate", "20000", "--stamped"});
  ASSERT_GT(port, 0);
  ASSERT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway", "127.0.0.1:" + std::to_string(port),
                 "--stamped", "--line-limit", "1000", "--count", "2500", "--output", Path("out.txt"),
                 "--backup-dir", Path("backup")}),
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
  EXPECT_TRUE(std::regex_search(dump, std::regex(R"(^\([0-9]+\.[0-9]{6}\) tarv0 [0-9A-F]{3}#([0-9A-F]{2})*\n)")))
      << dump.substr(0, 200);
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
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n 1 +123456 +QR750-BX-LN +127\.0\.0\.3 )"))) << out;

  out.clear();  // a TCP client gateway is not taken over without the switch
  EXPECT_EQ(CliOut({"gateway", "--gateway", "127.0.0.3", "--config-port", configPort}, out), 1);
  out.clear();
  ASSERT_EQ(CliOut({"gateway", "--gateway", "127.0.0.3", "--config-port", configPort,
                    "--switch-to-tcp-server", "--restart-wait-ms", "300"}, out), 0)
      << CliErr();
  EXPECT_NE(out.find("link mode 2\ngateway port 8888\nlocal port 0\ntime stamps off\nbaud rate 1000K"),
            std::string::npos) << out;
  out.clear();
  ASSERT_EQ(CliOut({"gateway", "--gateway", "127.0.0.3", "--config-port", configPort, "--baud",
                    "125K", "--restart", "--restart-wait-ms", "300"}, out), 0)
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
  EXPECT_EQ(lines,
            "7FF S D 8 11 22 33 44 55 66 77 88\n800 S D 8 11 22 33 44 55 66 77 89\n"
            "801 S D 8 11 22 33 44 55 66 77 8A\n7FF S D 8 11 22 33 44 55 66 77 88\n"
            "800 S D 8 11 22 33 44 55 66 77 89\n801 S D 8 11 22 33 44 55 66 77 8A\n");
  const std::string sent = test::FileText(Path("sent.txt"));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 8);
  EXPECT_NE(sent.find("Send"), std::string::npos);
}

TEST_F(CliEndToEnd, FailuresSayWhy) {
  EXPECT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway", "127.0.0.1:1"}), 1);
  EXPECT_NE(CliErr().find("Connection failed, please confirm"), std::string::npos);
  EXPECT_EQ(Cli({"capture", "--mode", "serial", "--gateway", "127.0.0.1"}), 2);
  EXPECT_EQ(Cli({"capture", "--mode", "tcp-client", "--gateway", "127.0.0.1", "--output"}), 2);
  EXPECT_EQ(Cli({"convert", Path("missing.txt"), Path("x.txt")}), 1);
  EXPECT_EQ(Cli({"frobnicate"}), 2);
  EXPECT_EQ(Cli({"gateway", "--gateway", "127.0.0.1", "--baud", "33K"}), 2);
}

}  // namespace
}  // namespace tarv
