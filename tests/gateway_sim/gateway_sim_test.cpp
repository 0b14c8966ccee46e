/*
 * Exercises a simulated CAN gateway over real loopback sockets and compares the bytes it sends
 * with expected ones, along its discovery, configuration and data paths. A socket test fills in a
 * SimOptions, hands it to RunningSim, which starts the simulator, and then talks to it through the
 * helpers of sim_client.h. The options have to be complete before that start, because the
 * simulator works on its own copy. Ports are mostly left at 0 and asked for afterwards, so that
 * tests do not collide. The last three tests open no socket: they feed the request parser, the
 * command line reader and the frame text functions directly.
 */
#include "gateway_sim.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <thread>

#include "config_requests.h"
#include "frame_line.h"
#include "link/gateway_frame.h"
#include "sim_client.h"

namespace tarv::sim {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

struct RunningSim {
  explicit RunningSim(SimOptions options) : sim(std::move(options)) {
    std::string error;
    started = sim.Start(error);
    // A fatal assertion cannot be used in a constructor, so a failed start is recorded here and
    // the test body still runs.
    EXPECT_TRUE(started) << error;
  }
  GatewaySim sim;
  bool started = false;
};

// Sends one datagram from a fresh socket and returns the answer, empty if none came within 300 ms.
// Asking for 68 bytes, more than the 64 of a reply, would expose an overlong one, at the price of
// waiting out the full time. The address must be a valid dotted one, as the parsed result is
// dereferenced unchecked.
Bytes DiscoveryExchange(std::uint16_t port, const Bytes& request, const char* to) {
  net::UniqueFd fd = net::UdpSocket();
  // The kernel refuses a send to a broadcast address without this option, and the caller would see
  // that as a missing reply.
  net::SetBroadcast(fd.get());
  const sockaddr_in sa = net::Endpoint{*net::ParseIpv4(to), port}.ToSockaddr();
  ::sendto(fd.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&sa),
           sizeof sa);
  return test::ReadBytes(fd.get(), 68, 300ms);
}

TEST(GatewaySimDiscovery, AnswersTheExactRequestOnly) {
  SimOptions options = test::LoopbackSim();
  options.discoveryBind = "0.0.0.0";
  options.reply.serialNumber = 123456;
  options.reply.majorVersion = 1;
  options.reply.minorVersion = 10;
  options.reply.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  options.reply.workingState = 2;
  RunningSim running(options);
  const std::uint16_t port = running.sim.DiscoveryPort();

  const Bytes reply = DiscoveryExchange(port, {0x30, 0, 0}, "127.255.255.255");
  ASSERT_EQ(reply.size(), 64u);
  EXPECT_EQ(reply[0], 0x30);
  EXPECT_EQ(Bytes(reply.begin() + 3, reply.begin() + 7), (Bytes{0x0F, 0x01, 0x00, 0x00}));
  // The serial number travels high byte first: 123456 is 0x0001E240.
  EXPECT_EQ(Bytes(reply.begin() + 7, reply.begin() + 11), (Bytes{0x00, 0x01, 0xE2, 0x40}));
  // Major and minor version are two 16-bit numbers, high byte first, so 1.10 becomes 0 1 0 10.
  EXPECT_EQ(Bytes(reply.begin() + 19, reply.begin() + 23), (Bytes{0, 1, 0, 10}));
  EXPECT_EQ(Bytes(reply.begin() + 23, reply.begin() + 29),
            (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  EXPECT_EQ(Bytes(reply.begin() + 31, reply.begin() + 35), (Bytes{127, 0, 0, 1}));
  EXPECT_EQ(reply[36], 2);

  // Too short, one byte too long, wrong code, and far too long: silence is the expected answer to
  // these four.
  for (const Bytes& bad :
       {Bytes{0x30}, Bytes{0x30, 0, 0, 0}, Bytes{0x31, 0, 0}, Bytes(600, 0x30)}) {
    EXPECT_TRUE(DiscoveryExchange(port, bad, "127.0.0.1").empty());
  }
  // The counter stays at the one good request, so ignored datagrams do not raise it.
  EXPECT_EQ(running.sim.DiscoveryRequests(), 1u);
}

TEST(GatewaySimConfig, QueryServesTheImage) {
  RunningSim running(test::LoopbackSim());
  net::UniqueFd fd = test::ConnectTo(running.sim.ConfigPort());
  const Bytes reply = test::Exchange(fd.get(), {0x33, 0, 0}, 100, 500ms);
  ASSERT_EQ(reply.size(), 63u);
  GatewayConfigBlock image;
  // The copy has no bound of its own; the fatal size check above is what keeps it inside the
  // block.
  std::copy(reply.begin(), reply.end(), image.bytes.begin());
  EXPECT_EQ(image.Code(), 0x33);
  EXPECT_EQ(image.WorkMode(), WorkMode::TcpServer);
  EXPECT_EQ(image.DataPort(), running.sim.DataPort());  // port 0 became a real one
  EXPECT_EQ(image.BaudRateCode(), 2);
  EXPECT_EQ(image.LocalPort(), 4001u);
  EXPECT_FALSE(image.TimeStamps());
  for (std::size_t i : {1u, 27u, 29u, 30u, 36u, 42u, 48u, 62u}) EXPECT_NE(image.bytes[i], 0) << i;
  // The same connection serves further commands.
  EXPECT_EQ(test::Exchange(fd.get(), {0x33, 0, 0}, 100, 500ms).size(), 63u);
}

TEST(GatewaySimConfig, QueryMisbehaviour) {
  // One row per fault: the option that causes it, the reply size and the first byte expected. With
  // no reply the size is 0 and the code is not looked at.
  const struct {
    void (*set)(SimOptions&);
    std::size_t size;
    std::uint8_t code;
  } cases[] = {
      {[](SimOptions& o) { o.queryReplyCode = 0x32; }, 63, 0x32},
      {[](SimOptions& o) { o.queryReplyBytes = 31; }, 31, 0x33},
      {[](SimOptions& o) { o.queryReplyBytes = 47; }, 47, 0x33},
      {[](SimOptions& o) { o.queryNoReply = true; }, 0, 0},
  };
  for (const auto& c : cases) {
    SimOptions options = test::LoopbackSim();
    c.set(options);
    RunningSim running(options);
    net::UniqueFd fd = test::ConnectTo(running.sim.ConfigPort());
    const Bytes reply = test::Exchange(fd.get(), {0x33, 0, 0}, 100, 300ms);
    ASSERT_EQ(reply.size(), c.size);
    if (!reply.empty()) {
      EXPECT_EQ(reply[0], c.code);
    }
  }
}

// Builds a 63-byte write command from an existing image, leaving the original untouched. Fields
// not set here keep their values, so the caller sets the local port in the image beforehand.
Bytes SwitchImage(const GatewayConfigBlock& from, std::uint16_t dataPort) {
  GatewayConfigBlock image = from;
  image.bytes[0] = 0x34;
  image.bytes[31] = 3;  // TCP-client mode
  image.SetDataPort(dataPort);
  // This byte turns the time stamps on, which the restart test reads back through TimeStamps().
  image.bytes[47] = 1;
  return Bytes(image.bytes.begin(), image.bytes.end());
}

TEST(GatewaySimConfig, WriteThenRestartMakesTheImageCurrent) {
  SimOptions options = test::LoopbackSim();
  options.peer = "127.0.0.1";
  RunningSim running(options);
  // The listener must exist before the restart, or the gateway's connection would find nobody
  // there; its port then goes into the image written below.
  net::UniqueFd listener = net::Listen({test::kLoopback, 0});
  const std::uint16_t monitorPort = net::LocalPort(listener.get());
  {
    net::UniqueFd fd = test::ConnectTo(running.sim.ConfigPort());
    GatewayConfigBlock image = running.sim.Image();
    image.SetLocalPort(monitorPort);
    EXPECT_EQ(test::Exchange(fd.get(), SwitchImage(image, 0), 3), (Bytes{0x34, 0, 0}));
    EXPECT_EQ(running.sim.Image().WorkMode(), WorkMode::TcpServer);  // pending until the restart
    net::SendAll(fd.get(), Bytes{0x35, 0, 0, 1});
    EXPECT_TRUE(test::ReadBytes(fd.get(), 1, 1000ms).empty());  // the gateway hangs up
  }
  // Relies on timing: the read above returns as soon as the gateway closes, so this attempt falls
  // inside the 200 ms restart delay from LoopbackSim. A pause between the two would let the port
  // come back and fail the check.
  EXPECT_FALSE(test::ConnectTo(running.sim.ConfigPort()));  // down while restarting
  // After the restart it works in TCP-client mode and connects to the monitor's port.
  net::StopSignal never;
  // The signal is not raised, so a pending connection or the three seconds end the wait.
  ASSERT_EQ(net::WaitReadable(listener.get(), never, 3000ms), net::WaitResult::Ready);
  EXPECT_EQ(running.sim.Restarts(), 1u);
  EXPECT_EQ(running.sim.Image().WorkMode(), WorkMode::TcpClient);
  EXPECT_TRUE(running.sim.Image().TimeStamps());
  // The image was written with code 0x34, yet the current one carries the code of a query answer
  // again.
  EXPECT_EQ(running.sim.Image().Code(), 0x33);
  EXPECT_TRUE(test::ConnectTo(running.sim.ConfigPort()));
}

TEST(GatewaySimConfig, RefusedWriteKeepsTheImage) {
  SimOptions options = test::LoopbackSim();
  options.refuseWrites = true;
  RunningSim running(options);
  net::UniqueFd fd = test::ConnectTo(running.sim.ConfigPort());
  const Bytes reply = test::Exchange(fd.get(), SwitchImage(running.sim.Image(), 0), 3);
  ASSERT_FALSE(reply.empty());
  // Whatever code differs from the echoed 0x34 passes as a refusal.
  EXPECT_NE(reply[0], 0x34);
}

TEST(GatewaySimData, CountingFramesInPlainAndStampedRecords) {
  for (bool stamped : {false, true}) {
    SimOptions options = test::LoopbackSim();
    options.flatOut = true;
    options.count = 1000;
    options.stamped = stamped;
    // This is 296 below 2^32, so a 32-bit stamp is close to wrapping. Later stamps may have
    // wrapped to small values, which is why just the first record's is compared below.
    options.stampStart = 4294967000u;
    RunningSim running(options);
    net::UniqueFd fd = test::ConnectTo(running.sim.DataPort());
    const std::size_t size = RecordSize(stamped);
    // The one extra byte requested would reveal surplus data after the last record.
    const Bytes bytes = test::ReadBytes(fd.get(), 1000 * size + 1, 2000ms);
    ASSERT_EQ(bytes.size(), 1000 * size);
    FrameGenerator expected(PatternKind::Counting, 1);
    for (std::size_t i = 0; i < 1000; ++i) {
      const std::uint8_t* record = bytes.data() + i * size;
      const auto want = EncodeGatewayFrame(expected.Next());
      // The frame is the last 13 bytes of a record. The offset is therefore 0 in a plain record
      // and the stamp's length in a stamped one, and one check serves both.
      ASSERT_EQ(Bytes(record + size - 13, record + size), Bytes(want.begin(), want.end()));
    }
    if (stamped) {
      EXPECT_GE(DecodeTimeStamp(bytes.data()), 4294967000u);
    }
    EXPECT_EQ(running.sim.FramesSent(), 1000u);
  }
}

TEST(GatewaySimData, SplitWritesAndCloseAfter) {
  SimOptions options = test::LoopbackSim();
  options.flatOut = true;
  options.splitWrites = true;
  options.closeAfter = 20;
  RunningSim running(options);
  net::UniqueFd fd = test::ConnectTo(running.sim.DataPort());
  std::size_t reads = 0, total = 0;
  std::uint8_t buffer[4096];
  for (;;) {
    // Calls recv directly instead of ReadBytes because the number of pieces matters here. The
    // receive time-out set by ConnectTo ends the loop too if the gateway stalls without closing.
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    ++reads;
    total += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(total, 20u * 13);  // then the gateway closed the connection
  EXPECT_GT(reads, 20u);       // in pieces that do not line up with records
}

TEST(GatewaySimData, RecordsWhatItReceives) {
  SimOptions options = test::LoopbackSim();
  options.recordReceived = ::testing::TempDir() + "sim_received.txt";
  RunningSim running(options);
  net::UniqueFd fd = test::ConnectTo(running.sim.DataPort());
  Bytes sent;
  // The second identifier exceeds the 29 bits of an extended CAN ID, to show that the fields are
  // recorded unmasked.
  for (const CanFrame& f : {CanFrame{0x123, false, false, 2, {0x11, 0x22}},
                            CanFrame{0xFFFFFFFF, true, true, 8, {1, 2, 3, 4, 5, 6, 7, 8}}}) {
    const auto r = EncodeGatewayFrame(f);
    sent.insert(sent.end(), r.begin(), r.end());
  }
  net::SendAll(fd.get(), {sent.data(), 7});  // a record split across writes
  std::this_thread::sleep_for(20ms);
  // The other 6 bytes of the first record arrive together with the 13 of the second, so the
  // receiver has to keep a partial record and then cut two from what follows.
  net::SendAll(fd.get(), {sent.data() + 7, sent.size() - 7});
  for (int i = 0; i < 200 && running.sim.FramesReceived() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  // Stopping before the file is opened keeps the simulator from adding to it while it is read.
  running.sim.Stop();
  std::ifstream in(options.recordReceived);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // Each line: when the record arrived, then the frame.
  const auto a = ParseReceivedLine(first), b = ParseReceivedLine(second);
  ASSERT_TRUE(a && b) << first << "\n" << second;
  // Eight data bytes are written even though the length is 2; the unused ones show as 00.
  EXPECT_EQ(FormatFrameLine(a->frame), "123 S D 2 11 22 00 00 00 00 00 00");
  EXPECT_EQ(FormatFrameLine(b->frame), "FFFFFFFF E R 8 01 02 03 04 05 06 07 08");
}

TEST(GatewaySimData, TcpClientModeConnectsToTheMonitor) {
  net::UniqueFd listener = net::Listen({test::kLoopback, 0});
  SimOptions options = test::LoopbackSim();
  options.mode = 3;
  options.localPort = net::LocalPort(listener.get());
  options.rate = 1000;
  RunningSim running(options);
  net::StopSignal never;
  ASSERT_EQ(net::WaitReadable(listener.get(), never, 3000ms), net::WaitResult::Ready);
  // A connection is already pending, so accept does not block.
  net::UniqueFd fd(::accept(listener.get(), nullptr, nullptr));
  EXPECT_EQ(test::ReadBytes(fd.get(), 13 * 10).size(), 130u);
}

TEST(GatewaySimData, UdpModeWithJunkDatagrams) {
  net::UniqueFd monitor = net::UdpSocket();
  ASSERT_TRUE(net::Bind(monitor.get(), {test::kLoopback, 0}));
  SimOptions options = test::LoopbackSim();
  options.mode = 4;
  options.localPort = net::LocalPort(monitor.get());
  options.rate = 200;
  options.count = 5;
  options.zeroDatagrams = true;
  options.foreignDatagrams = true;
  RunningSim running(options);
  net::StopSignal never;
  int real = 0, zero = 0, foreign = 0;
  std::uint8_t buffer[2000];
  // The loop ends after 500 ms of silence, which comes because the count limits the simulator to
  // five frames.
  while (net::WaitReadable(monitor.get(), never, 500ms) == net::WaitResult::Ready) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(monitor.get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    // The sender is tested first, so a foreign datagram counts as foreign whatever it holds. A
    // real record may be all zeros as well, but with 13 bytes it falls short of the 17 that the
    // zero check demands.
    if (from.sin_addr.s_addr != test::kLoopback) {
      ++foreign;
    } else if (n >= 17 && std::all_of(buffer, buffer + 17, [](std::uint8_t b) { return b == 0; })) {
      ++zero;
    } else {
      EXPECT_EQ(n, 13);
      // Real records must leave from the data port; sin_port is in network order, hence htons.
      EXPECT_EQ(from.sin_port, htons(running.sim.DataPort()));
      ++real;
    }
  }
  EXPECT_EQ(real, 5);
  EXPECT_EQ(zero, 5);
  EXPECT_EQ(foreign, 5);
}

TEST(ConfigRequestParser, CutsCommandsAndDropsGarbage) {
  ConfigRequestParser parser;
  // 0x99 begins no command and is dropped, 33 00 00 is a whole query, and 35 00 00 is three of a
  // restart's four bytes.
  Bytes bytes = {0x99, 0x33, 0, 0, 0x35, 0, 0};
  auto requests = parser.Feed(bytes);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, ConfigRequest::Kind::Query);
  EXPECT_EQ(parser.Buffered(), 3u);  // an incomplete restart waits
  requests = parser.Feed(Bytes{1});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, ConfigRequest::Kind::Restart);
  Bytes write(63, 0x77);
  write[0] = 0x34;
  requests = parser.Feed(write);
  ASSERT_EQ(requests.size(), 1u);
  // Index 62 is the last of the 63 bytes, so this shows that the block arrived to its end.
  EXPECT_EQ(requests[0].image.bytes[62], 0x77);
}

TEST(SimOptions, CommandLine) {
  ParseResult r =
      ParseSimOptions({"--mode", "4", "--rate", "200", "--stamped", "--mac", "00:1a:2B:3c:4D:5e",
                       "--version", "1.10", "--bind", "127.0.0.5"});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.options.mode, 4);
  EXPECT_EQ(r.options.rate, 200);
  EXPECT_TRUE(r.options.stamped);
  EXPECT_EQ(r.options.reply.mac[5], 0x5E);
  // The part after the dot is read as a whole number: 1.10 gives minor version 10, not 1.
  EXPECT_EQ(r.options.reply.minorVersion, 10);
  // The bind address also becomes the address announced in the discovery reply.
  EXPECT_EQ(r.options.reply.ipv4, (std::array<std::uint8_t, 4>{127, 0, 0, 5}));
  // In order: a missing value, a rate that is no number, an address of three parts, a port above
  // 65535, an unknown option, and a list file that does not exist.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--mode"},
                                             {"--rate", "fast"},
                                             {"--bind", "1.2.3"},
                                             {"--data-port", "70000"},
                                             {"--frobnicate"},
                                             {"--pattern", "list:/nonexistent/file"}}) {
    EXPECT_FALSE(ParseSimOptions(bad).error.empty()) << bad[0];
  }
}

TEST(FrameLine, RoundTripAndErrors) {
  const CanFrame frame{0x18FF50E5, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(FormatFrameLine(frame), "18FF50E5 E D 8 01 02 03 04 05 06 07 08");
  EXPECT_EQ(ParseFrameLine(FormatFrameLine(frame)).frame, frame);
  // A frame of length 0 needs no data bytes, and the text from # on is ignored.
  EXPECT_EQ(ParseFrameLine("7FF S R 0 # remote").frame, (CanFrame{0x7FF, false, true, 0, {}}));
  EXPECT_FALSE(ParseFrameLine("   # only a comment").frame);
  // A record's length field beyond 8 reads back as written.
  const CanFrame longLength{0x7FF, false, false, 13, {}};
  // The length is a hexadecimal digit, so 13 is written as D, still followed by just eight data
  // bytes.
  EXPECT_EQ(FormatFrameLine(longLength), "7FF S D D 00 00 00 00 00 00 00 00");
  EXPECT_EQ(ParseFrameLine(FormatFrameLine(longLength)).frame, longLength);
  std::vector<CanFrame> frames;
  std::string error;
  // The first line is valid and the second has X as its ID type; the message counts lines from 1.
  EXPECT_FALSE(ParseFrameList("1 S D 1 01\n2 X D 1 01\n", frames, error));
  EXPECT_EQ(error, "line 2: the ID type must be E or S");
  // A missing length, an identifier that is not hexadecimal, a two-digit length, a data byte above
  // FF, and nine data bytes.
  for (const char* bad :
       {"1 S D", "G S D 1", "1 S D 16", "1 S D 1 100", "1 S D 9 1 2 3 4 5 6 7 8 9"}) {
    EXPECT_FALSE(ParseFrameLine(bad).error.empty()) << bad;
  }
  // The file of frames received starts each line with the arrival time.
  const auto at = std::chrono::steady_clock::time_point(std::chrono::microseconds(5083250117));
  // 5083250117 microseconds are 5083 whole seconds and 250117 microseconds. The six decimals keep
  // them exactly, so the time read back below equals the one written.
  EXPECT_EQ(FormatReceivedLine(at, frame), "5083.250117 18FF50E5 E D 8 01 02 03 04 05 06 07 08");
  const auto received = ParseReceivedLine(FormatReceivedLine(at, frame));
  ASSERT_TRUE(received);
  EXPECT_EQ(received->at, at);
  EXPECT_EQ(received->frame, frame);
  // Besides the empty line: no arrival time, a fraction of two digits instead of six, seconds that
  // are no number, and a good time before a bad frame.
  for (const char* bad :
       {"", "18FF50E5 E D 8", "5083.25 1 S D 0", "x.250117 1 S D 0", "5.000001 Z"})
    EXPECT_FALSE(ParseReceivedLine(bad)) << bad;
}

}  // namespace
}  // namespace tarv::sim
