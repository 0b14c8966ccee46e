#include "link/capture_run.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "gateway_sim.h"
#include "gateway_sim/sim_client.h"
#include "link/gateway_frame.h"
#include "support/fakes.h"

namespace tarv {
namespace {

using namespace std::chrono_literals;

class CaptureTest : public ::testing::Test {
 protected:
  void StartSim(sim::SimOptions options) {
    sim_ = std::make_unique<sim::GatewaySim>(std::move(options));
    std::string error;
    ASSERT_TRUE(sim_->Start(error)) << error;
  }
  void UseTcpClient(bool stamped = false) {
    settings.gatewayAddress = "127.0.0.1";
    settings.gatewayPort = std::to_string(sim_->DataPort());
    settings.linkMode = LinkMode::TcpClient;
    settings.gatewayTimeStamps = stamped;
    settings.gatewayChosen = true;
  }
  // Waits until `rows` frames were recorded or a few seconds passed.
  bool WaitForFrames(std::uint64_t frames) {
    for (int i = 0; i < 500 && capture.FramesReceived() < frames; ++i) std::this_thread::sleep_for(10ms);
    return capture.FramesReceived() >= frames;
  }
  std::string Cell(std::size_t row, Column column) {
    std::string out;
    return log.RowText(row, column, out) ? out : "<none>";
  }

  MonitorLog log;
  test::FakeTable table;
  test::FakeBackup backup;
  SystemClock clock;
  Recorder recorder{log, table, backup, clock};
  test::FakeUser user;
  LinkSettings settings;
  CaptureRun capture{recorder, table, user, settings, {3000ms, 300ms, 600ms, 0}};
  std::unique_ptr<sim::GatewaySim> sim_;
};

TEST_F(CaptureTest, TcpClientRecordsEveryFrame) {
  for (bool stamped : {false, true}) {
    sim::SimOptions options = test::LoopbackSim();
    options.flatOut = true;
    options.count = 3000;
    options.stamped = stamped;
    StartSim(options);
    UseTcpClient(stamped);
    ASSERT_TRUE(capture.StartCapture());
    EXPECT_TRUE(capture.Capturing());
    EXPECT_FALSE(capture.StartCapture());  // a second start leaves the running one alone
    ASSERT_TRUE(WaitForFrames(3000));
    capture.StopCapture();
    capture.Join();
    EXPECT_EQ(log.RowCount(), 3000u);
    sim::FrameGenerator expected(sim::PatternKind::Counting, 1);
    for (std::size_t row = 0; row < 3000; ++row) {
      const CanFrame frame = expected.Next();
      ASSERT_EQ(Cell(row, Column::CanId), FormatCanId(frame.id)) << row;
    }
    EXPECT_EQ(Cell(0, Column::TimeStamp), "0");
    EXPECT_GE(table.refreshes.load(), 1);  // the final refresh
    EXPECT_TRUE(user.Messages().empty());
  }
}

TEST_F(CaptureTest, SplitWritesAreCutAtTrueBoundaries) {
  sim::SimOptions options = test::LoopbackSim();
  options.flatOut = true;
  options.count = 60;
  options.splitWrites = true;
  StartSim(options);
  UseTcpClient();
  ASSERT_TRUE(capture.StartCapture());
  ASSERT_TRUE(WaitForFrames(60));
  sim::FrameGenerator expected(sim::PatternKind::Counting, 1);
  for (std::size_t row = 0; row < 60; ++row) {
    const CanFrame frame = expected.Next();
    EXPECT_EQ(Cell(row, Column::CanId), FormatCanId(frame.id)) << row;
    EXPECT_EQ(Cell(row, Column::Data), FormatDataBytes(frame.data.data(), frame.ShownBytes()));
  }
}

TEST_F(CaptureTest, ClosedConnectionKeepsCapturingWithoutSpinning) {
  sim::SimOptions options = test::LoopbackSim();
  options.flatOut = true;
  options.closeAfter = 50;
  StartSim(options);
  UseTcpClient();
  ASSERT_TRUE(capture.StartCapture());
  ASSERT_TRUE(WaitForFrames(50));
  std::this_thread::sleep_for(100ms);
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(300ms);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 100.0);  // a loop spinning on end of file would burn the whole 300 ms
  EXPECT_TRUE(capture.Capturing());
  EXPECT_TRUE(capture.ReceiveThreadRunning());
  EXPECT_EQ(log.RowCount(), 50u);
  capture.StopCapture();
  capture.Join();
  EXPECT_FALSE(capture.ReceiveThreadRunning());
}

TEST_F(CaptureTest, StopDuringABurstKeepsTheRows) {
  sim::SimOptions options = test::LoopbackSim();
  options.flatOut = true;
  StartSim(options);
  UseTcpClient();
  ASSERT_TRUE(capture.StartCapture());
  ASSERT_TRUE(WaitForFrames(10000));
  capture.StopCapture();
  EXPECT_FALSE(capture.Capturing());
  capture.Join();
  EXPECT_EQ(log.RowCount(), capture.FramesReceived());
  EXPECT_GE(log.RowCount(), 10000u);
  EXPECT_GE(table.refreshes.load(), 1);
}

TEST_F(CaptureTest, WrongAddressInTcpClientMode) {
  net::UniqueFd closed = net::TcpSocket();  // a port with nobody listening
  net::Bind(closed.get(), {test::kLoopback, 0});
  settings.gatewayAddress = "127.0.0.1";
  settings.gatewayPort = std::to_string(net::LocalPort(closed.get()));
  settings.linkMode = LinkMode::TcpClient;
  settings.gatewayChosen = true;
  EXPECT_FALSE(capture.StartCapture());
  EXPECT_FALSE(capture.Capturing());
  EXPECT_EQ(user.Messages(), std::vector<std::string>{std::string(StringText(61205))});
}

TEST_F(CaptureTest, TcpServerModeWaitsForTheGateway) {
  const std::uint16_t port = test::FreePort(false);
  settings.gatewayAddress = "127.0.0.1";
  settings.localPort = std::to_string(port);
  settings.linkMode = LinkMode::TcpServer;
  settings.gatewayChosen = true;

  EXPECT_FALSE(capture.StartCapture());  // nobody connects
  EXPECT_EQ(user.Messages(), std::vector<std::string>{"Client connection failed!"});

  sim::SimOptions options = test::LoopbackSim();
  options.mode = 3;
  options.localPort = port;
  options.rate = 2000;
  options.count = 100;
  StartSim(options);
  ASSERT_TRUE(capture.StartCapture());  // the same port binds again
  EXPECT_EQ(user.Messages().back(), "Client connected successfully!");
  EXPECT_TRUE(WaitForFrames(100));
}

TEST_F(CaptureTest, UdpCountsOnlyTheGatewaysDatagrams) {
  const std::uint16_t port = test::FreePort(true);
  sim::SimOptions options = test::LoopbackSim();
  options.mode = 4;
  options.localPort = port;
  options.rate = 1000;
  options.count = 40;
  options.zeroDatagrams = true;
  options.foreignDatagrams = true;
  settings.gatewayAddress = "127.0.0.1";
  settings.localPort = std::to_string(port);
  settings.linkMode = LinkMode::Udp;
  settings.gatewayChosen = true;
  ASSERT_TRUE(capture.StartCapture());
  StartSim(options);
  EXPECT_TRUE(WaitForFrames(40));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture.FramesReceived(), 40u);
  EXPECT_EQ(sim_->FramesSent(), 40u);
}

TEST_F(CaptureTest, SendRecordsInEveryLinkMode) {
  const auto record = EncodeGatewayFrame(CanFrame{0x321, false, false, 1, {0xAB}});
  // TCP server: the gateway connects to us.
  {
    const std::uint16_t port = test::FreePort(false);
    sim::SimOptions options = test::LoopbackSim();
    options.mode = 3;
    options.localPort = port;
    StartSim(options);
    settings = {"127.0.0.1", "", std::to_string(port), LinkMode::TcpServer, false, true};
    ASSERT_TRUE(capture.StartCapture());
    EXPECT_TRUE(capture.SendRecords(record));
    for (int i = 0; i < 200 && sim_->FramesReceived() < 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sim_->FramesReceived(), 1u);
    capture.StopCapture();
    capture.Join();
  }
  // UDP: a datagram to the gateway's address and port.
  {
    const std::uint16_t port = test::FreePort(true);
    sim::SimOptions options = test::LoopbackSim();
    options.mode = 4;
    options.localPort = port;
    StartSim(options);
    settings = {"127.0.0.1", std::to_string(sim_->DataPort()), std::to_string(port), LinkMode::Udp,
                false, true};
    ASSERT_TRUE(capture.StartCapture());
    EXPECT_TRUE(capture.SendRecords(record));
    for (int i = 0; i < 200 && sim_->FramesReceived() < 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sim_->FramesReceived(), 1u);
  }
}

TEST_F(CaptureTest, StartRulesBeforeTheLink) {
  // Rows in the table: the question comes first, Yes saves, the log is emptied.
  log.AppendLoaded(FrameRow{});
  int saves = 0;
  capture.SetSaveCommand([&] { ++saves; });
  user.answers = {Answer::Yes};
  settings.linkMode = 0;
  settings.gatewayChosen = true;
  EXPECT_FALSE(capture.StartCapture());  // link mode 0 fails without a message
  EXPECT_EQ(user.asked, std::vector<int>{61224});
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(user.caption, "Tarv - Untitled");
  EXPECT_EQ(log.RowCount(), 0u);
  EXPECT_TRUE(user.Messages().empty());
  EXPECT_FALSE(capture.Capturing());

  // An empty table asks nothing; no gateway chosen runs the device search.
  settings.gatewayChosen = false;
  EXPECT_FALSE(capture.StartCapture());
  EXPECT_EQ(user.asked.size(), 1u);
  EXPECT_EQ(user.picks, 1);
}

TEST_F(CaptureTest, SendRecordsReachTheGateway) {
  sim::SimOptions options = test::LoopbackSim();
  options.recordReceived = ::testing::TempDir() + "capture_sent.txt";
  StartSim(options);
  UseTcpClient();
  EXPECT_FALSE(capture.SendRecords(std::vector<std::uint8_t>(13)));  // no capture yet
  ASSERT_TRUE(capture.StartCapture());
  const auto record = EncodeGatewayFrame(CanFrame{0x321, false, false, 1, {0xAB}});
  EXPECT_TRUE(capture.SendRecords(record));
  for (int i = 0; i < 200 && sim_->FramesReceived() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sim_->FramesReceived(), 1u);
  capture.StopCapture();
  EXPECT_FALSE(capture.SendRecords(record));
}

}  // namespace
}  // namespace tarv
