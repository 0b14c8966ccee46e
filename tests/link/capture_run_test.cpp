#include "link/capture_run.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "gateway_sim.h"
#include "gateway_sim/sim_client.h"
#include "link/gateway_frame.h"
#include "net/socket.h"
#include "send/transmission.h"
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
    settings.workMode = WorkMode::TcpServer;
    settings.gatewayTimeStamps = stamped;
    settings.gatewayChosen = true;
  }
  // Waits until `rows` frames were recorded or a few seconds passed.
  bool WaitForFrames(std::uint64_t frames) {
    for (int i = 0; i < 500 && capture.FramesReceived() < frames; ++i)
      std::this_thread::sleep_for(10ms);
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
    log.Reset();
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

// The gateway hangs up, in the middle of a record: the capture ends as a stop would, says so
// once, and counts the bytes of the record it was left with.
TEST_F(CaptureTest, AClosedConnectionEndsTheCaptureAndIsTold) {
  sim::SimOptions options = test::LoopbackSim();
  options.flatOut = true;
  options.closeAfter = 50;
  options.trailingBytes = 5;
  StartSim(options);
  UseTcpClient();
  std::atomic<int> closes{0};
  capture.SetLinkObserver([&](const LinkEvent& event) {
    if (event.kind == LinkEvent::Kind::ClosedByGateway) ++closes;
  });
  ASSERT_TRUE(capture.StartCapture());
  for (int i = 0; i < 300 && capture.ReceiveThreadRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(capture.ReceiveThreadRunning());
  EXPECT_FALSE(capture.Capturing());
  EXPECT_EQ(closes.load(), 1);
  const CaptureCounters counters = capture.Counters();
  EXPECT_TRUE(counters.closedByGateway);
  EXPECT_EQ(counters.partialBytesDropped, 5u);
  EXPECT_EQ(log.RowCount(), 50u);
  EXPECT_EQ(capture.SendRecords(EncodeGatewayFrame(CanFrame{})), 0u);  // nothing goes out any more
  // A stop by the user is no news.
  options.closeAfter = 0;
  options.trailingBytes = 0;
  StartSim(options);
  UseTcpClient();
  ASSERT_TRUE(capture.StartCapture());
  capture.StopCapture();
  capture.Join();
  EXPECT_EQ(closes.load(), 1);
  EXPECT_FALSE(capture.Counters().closedByGateway);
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
  // A fast burst may pass the line limit before the stop: the rows backed up count too.
  const std::uint64_t recorded = log.RowCount() + backup.RowsBackedUp();
  EXPECT_EQ(recorded, capture.FramesReceived());
  EXPECT_GE(recorded, 10000u);
  EXPECT_GE(table.refreshes.load(), 1);
}

TEST_F(CaptureTest, WrongAddressInTcpClientMode) {
  net::UniqueFd closed = net::TcpSocket();  // a port with nobody listening
  net::Bind(closed.get(), {test::kLoopback, 0});
  settings.gatewayAddress = "127.0.0.1";
  settings.gatewayPort = std::to_string(net::LocalPort(closed.get()));
  settings.workMode = WorkMode::TcpServer;
  settings.gatewayChosen = true;
  EXPECT_FALSE(capture.StartCapture());
  EXPECT_FALSE(capture.Capturing());
  EXPECT_EQ(user.Messages(), std::vector<std::string>{std::string(StringText(61205))});
}

TEST_F(CaptureTest, TcpServerModeWaitsForTheGateway) {
  const std::uint16_t port = test::FreePort(false);
  settings.gatewayAddress = "127.0.0.1";
  settings.localPort = std::to_string(port);
  settings.workMode = WorkMode::TcpClient;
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

// The port is named in use, not "Client connection failed!" nor nothing at all.
TEST_F(CaptureTest, ABusyPortIsNamed) {
  for (const WorkMode mode : {WorkMode::TcpClient, WorkMode::Udp}) {
    net::UniqueFd holder = mode == WorkMode::Udp ? net::UdpSocket() : net::TcpSocket();
    ASSERT_TRUE(net::Bind(holder.get(), {INADDR_ANY, 0}));
    if (mode == WorkMode::TcpClient) ::listen(holder.get(), 1);
    const std::uint16_t port = net::LocalPort(holder.get());
    settings = {"127.0.0.1", "", std::to_string(port), mode, false, true};
    EXPECT_FALSE(capture.StartCapture());
    ASSERT_FALSE(user.Messages().empty());
    EXPECT_EQ(user.Messages().back(), "The local port is already in use by another program: " +
                                          std::to_string(port) + " (Address already in use)");
  }
}

// In TCP-server mode only the named gateway may become the link: a connection from another
// address is turned away and counted, and the wait goes on.
TEST_F(CaptureTest, TcpServerModeRefusesOtherHosts) {
  const std::uint16_t port = test::FreePort(false);
  settings = {"127.0.0.1", "", std::to_string(port), WorkMode::TcpClient, false, true};
  CaptureRun patient{recorder, table, user, settings, {3000ms, 3000ms, 600ms, 0}};
  std::vector<std::string> refused;
  patient.SetLinkObserver([&](const LinkEvent& event) {
    if (event.kind == LinkEvent::Kind::ForeignConnection) refused.push_back(event.peer);
  });
  std::jthread stranger([port] {
    std::this_thread::sleep_for(100ms);
    net::UniqueFd fd = net::TcpSocket();
    net::Bind(fd.get(), {*net::ParseIpv4("127.0.0.2"), 0});
    if (net::ConnectWithin(fd.get(), {test::kLoopback, port}, 1s) != net::ConnectResult::Connected)
      return;
    net::SendAll(fd.get(), EncodeGatewayFrame(CanFrame{0x666, false, false, 0, {}}));
    std::this_thread::sleep_for(300ms);
  });
  std::jthread gateway([this, port] {
    std::this_thread::sleep_for(400ms);
    sim::SimOptions options = test::LoopbackSim();
    options.mode = 3;
    options.localPort = port;
    options.rate = 2000;
    options.count = 20;
    StartSim(options);
  });
  ASSERT_TRUE(patient.StartCapture());
  gateway.join();
  for (int i = 0; i < 300 && patient.FramesReceived() < 20; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(patient.FramesReceived(), 20u);
  EXPECT_EQ(refused, std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(patient.Counters().foreignConnections, 1u);
  std::string id;
  for (std::size_t row = 0; row < log.RowCount(); ++row) {
    EXPECT_NE((log.RowText(row, Column::CanId, id), id), "666");
  }
  patient.StopCapture();
}

// Datagrams the kernel drops while recording is held up are counted exactly.
TEST_F(CaptureTest, UdpKernelDropsAreCounted) {
  const std::uint16_t port = test::FreePort(true);
  settings = {"127.0.0.1", "1", std::to_string(port), WorkMode::Udp, false, true};
  log.SetLineLimit("1000000");  // no backup copies to wait for
  ASSERT_TRUE(capture.StartCapture());
  net::UniqueFd sender = net::UdpSocket();
  const sockaddr_in to = net::Endpoint{test::kLoopback, port}.ToSockaddr();
  std::vector<std::uint8_t> datagram;
  for (int i = 0; i < 80; ++i) {
    const auto record = EncodeGatewayFrame(CanFrame{0x100u + i, false, false, 8, {1}});
    datagram.insert(datagram.end(), record.begin(), record.end());
  }
  std::uint64_t sent = 0;
  {
    MonitorLog::Locked held = log.Lock();  // recording waits; the socket fills up
    for (int i = 0; i < 10000; ++i) {
      sent += ::sendto(sender.get(), datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
    }
  }
  std::uint64_t last = ~0ull;
  while (capture.FramesReceived() != last) {
    last = capture.FramesReceived();
    std::this_thread::sleep_for(500ms);
  }
  capture.StopCapture();
  capture.Join();
  const CaptureCounters c = capture.Counters();
  EXPECT_GT(c.kernelDrops, 0u);
  EXPECT_EQ(c.framesReceived + c.kernelDrops * 80, sent * 80)
      << c.framesReceived << " " << c.kernelDrops;
  EXPECT_GT(c.receiveBufferGranted, 0u);
}

TEST_F(CaptureTest, UdpCountsOnlyTheGatewaysDatagrams) {
  const std::uint16_t port = test::FreePort(true);
  sim::SimOptions options = test::LoopbackSim();
  options.mode = 4;
  options.localPort = port;
  options.rate = 1000;
  options.count = 40;
  options.pattern = sim::PatternKind::Random;  // the first counting frame is all zeros: skipped
  options.zeroDatagrams = true;
  options.foreignDatagrams = true;
  settings.gatewayAddress = "127.0.0.1";
  settings.localPort = std::to_string(port);
  settings.workMode = WorkMode::Udp;
  settings.gatewayChosen = true;
  ASSERT_TRUE(capture.StartCapture());
  StartSim(options);
  EXPECT_TRUE(WaitForFrames(40));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture.FramesReceived(), 40u);
  EXPECT_EQ(sim_->FramesSent(), 40u);
  // A lone frame of identifier 0 without data looks like the zeros: what was ignored is told.
  EXPECT_EQ(capture.Counters().zeroDatagrams, 40u);
}

// A record under way when the user stops is cut by our end, not lost by the gateway.
TEST_F(CaptureTest, ARecordCutByTheStopIsNotTheGatewaysLoss) {
  net::UniqueFd listener = net::Listen({net::ParseIpv4("127.0.0.1").value(), 0});
  ASSERT_TRUE(listener.valid());
  settings.gatewayAddress = "127.0.0.1";
  settings.gatewayPort = std::to_string(net::LocalPort(listener.get()));
  settings.workMode = WorkMode::TcpServer;
  settings.gatewayChosen = true;
  ASSERT_TRUE(capture.StartCapture());
  net::UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(peer.valid());
  std::vector<std::uint8_t> bytes(kGatewayFrameSize + 5, 0x11);
  bytes[0] = 0x08;
  ASSERT_EQ(net::SendAll(peer.get(), bytes), bytes.size());
  EXPECT_TRUE(WaitForFrames(1));
  capture.StopCapture();
  capture.Join();
  const CaptureCounters c = capture.Counters();
  EXPECT_EQ(c.partialBytesDropped, 0u);
  EXPECT_EQ(c.partialBytesAtStop, 5u);
  EXPECT_FALSE(c.closedByGateway);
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
    settings = {"127.0.0.1", "", std::to_string(port), WorkMode::TcpClient, false, true};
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
    settings = {
        "127.0.0.1", std::to_string(sim_->DataPort()), std::to_string(port), WorkMode::Udp, false,
        true};
    ASSERT_TRUE(capture.StartCapture());
    EXPECT_TRUE(capture.SendRecords(record));
    for (int i = 0; i < 200 && sim_->FramesReceived() < 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sim_->FramesReceived(), 1u);
  }
}

// A gateway that stops reading: the write that times out part-way records exactly the whole
// records that left, and a record cut in two closes the link, as the stream is misframed.
// The stall outlasts filling the socket buffers and the one-second send time-out even on a
// loaded machine under a sanitizer, and the sending is bounded (65 MB, far beyond the buffers)
// so that a stall that ends first cannot make the test run away.
TEST_F(CaptureTest, AWriteCutShortRecordsWhatLeftAndClosesTheLink) {
  sim::SimOptions options = test::LoopbackSim();
  options.stallReadsMs = 6000;
  StartSim(options);
  UseTcpClient();
  log.SetLineLimit("1000000");
  std::atomic<int> cuts{0};
  capture.SetLinkObserver([&](const LinkEvent& event) {
    if (event.kind == LinkEvent::Kind::ClosedAfterWriteCut) ++cuts;
  });
  ASSERT_TRUE(capture.StartCapture());
  auto state = std::make_shared<TransmissionState>();
  state->EditEntry([](FrameRow& e) {
    e.frameCount = "100";
    e.sendTimes = "50000";
    e.timeText = "0";
  });
  std::atomic<SendingEnd> end{SendingEnd::Done};
  Transmitter transmitter(
      state, [this](std::span<const std::uint8_t> r) { return capture.SendRecords(r); }, recorder,
      table, [&](SendingEnd e) { end = e; });
  transmitter.StartSending(false);
  transmitter.Join();
  ASSERT_NE(end.load(), SendingEnd::Done);
  if (end.load() == SendingEnd::WriteCut) {
    EXPECT_FALSE(capture.Capturing());
    EXPECT_EQ(cuts.load(), 1);
    EXPECT_TRUE(capture.Counters().closedAfterWriteCut);
  }
  // What reached the gateway is what was recorded, to the frame.
  const std::uint64_t recorded = log.RowCount() + backup.RowsBackedUp();
  for (int i = 0; i < 1500 && sim_->FramesReceived() < recorded; ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(recorded, 0u);
  EXPECT_EQ(sim_->FramesReceived(), recorded);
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
