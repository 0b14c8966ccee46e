/*
 * Checks how discovery replies become device rows and how a search runs from pass to pass. The
 * parser is tested on a buffer patched in place. The searches use real UDP sockets on loopback,
 * answered by simulated gateways, a hand-written responder or nobody. Each socket is bound before
 * the search starts, and its system-chosen port is read back and handed to the search.
 */
#include "gateway_config/discovery.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "gateway_config/discovery_reply.h"
#include "gateway_sim.h"
#include "gateway_sim/sim_client.h"

namespace tarv {
namespace {

using namespace std::chrono_literals;

TEST(Discovery, ReplyTexts) {
  DiscoveryReply reply;
  reply.serialNumber = 123456;
  reply.majorVersion = 1;
  reply.minorVersion = 10;
  reply.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  reply.ipv4 = {192, 168, 1, 7};
  reply.password = 1;
  reply.workingState = 1;
  std::array<std::uint8_t, 68> buffer{};
  const auto encoded = reply.Encode();
  std::copy(encoded.begin(), encoded.end(), buffer.begin());
  auto e = ParseDiscoveryReply(buffer.data(), 3);
  ASSERT_TRUE(e);
  // Row numbers are padded to two characters: 3 gives " 3", while 12 below fills the width.
  EXPECT_EQ(e->rowNumber, " 3");
  EXPECT_EQ(e->serialNumber, "123456");
  EXPECT_EQ(e->device, "QR750-BX-LN");
  EXPECT_EQ(e->ipAddress, "192.168.1.7");
  EXPECT_EQ(e->macAddress, "00-1a-2b-3c-4d-5e");
  EXPECT_EQ(e->version, "1.10");
  EXPECT_EQ(e->passwordSetting, "Yes");
  EXPECT_EQ(e->status, "Configuration Mode");

  buffer[6] = 0x01;  // another device type
  buffer[35] = 2;
  buffer[36] = 7;
  e = ParseDiscoveryReply(buffer.data(), 12);
  EXPECT_EQ(e->rowNumber, "12");
  EXPECT_EQ(e->serialNumber, "Unsupported Device");
  EXPECT_EQ(e->device, "Other Device");
  EXPECT_EQ(e->ipAddress, "192.168.1.7");
  EXPECT_EQ(e->passwordSetting, "None");
  EXPECT_EQ(e->status, "");
  // With 0x31 as first byte the parser returns an empty result, so callers must test it before
  // dereferencing.
  buffer[0] = 0x31;
  EXPECT_FALSE(ParseDiscoveryReply(buffer.data(), 1));
}

TEST(Discovery, TwoGatewaysInOnePass) {
  std::vector<std::unique_ptr<sim::GatewaySim>> sims;
  // Port 0 lets the system choose for the first gateway; the second is then given that same port,
  // so one broadcast can reach both.
  std::uint16_t port = 0;
  for (std::uint32_t serial : {111u, 222u}) {
    sim::SimOptions o = test::LoopbackSim();
    o.discoveryBind = "0.0.0.0";  // both hear the broadcast on one port
    o.discoveryPort = port;
    o.reply.serialNumber = serial;
    sims.push_back(std::make_unique<sim::GatewaySim>(o));
    std::string error;
    ASSERT_TRUE(sims.back()->Start(error)) << error;
    port = sims.back()->DiscoveryPort();
  }
  DiscoverySearch search("127.255.255.255", port);
  const auto tick = search.RunDiscoveryPass();
  EXPECT_TRUE(tick.finished);
  EXPECT_EQ(tick.progress, 100);
  ASSERT_EQ(search.Devices().size(), 2u);
  // Rows are numbered in order of arrival, and either gateway may answer first, so the serial
  // numbers are not tied to a row here.
  EXPECT_EQ(search.Devices()[0].rowNumber, " 1");
  EXPECT_EQ(search.Devices()[1].rowNumber, " 2");
  EXPECT_EQ(sims[0]->DiscoveryRequests() + sims[1]->DiscoveryRequests(), 2u);  // one request each
}

// A responder of its own: an ignored reply and a short one still take part in the numbering
// rules.
TEST(Discovery, IgnoredRepliesUseUpANumber) {
  net::UniqueFd responder = net::UdpSocket();
  ASSERT_TRUE(net::Bind(responder.get(), {test::kLoopback, 0}));
  // Declared after the responder so that it is destroyed first: the thread is joined before its
  // descriptor closes.
  std::jthread answer([fd = responder.get()] {
    std::uint8_t request[8];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (::recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length) !=
        3)
      return;
    auto good = DiscoveryReply{}.Encode();
    auto bad = good;
    bad[0] = 0x31;
    const std::uint8_t tiny[10] = {0x30};
    for (const auto& [data, size] :
         {std::pair<const std::uint8_t*, std::size_t>{good.data(), good.size()},
          {bad.data(), bad.size()},
          {tiny, sizeof tiny},
          {good.data(), good.size()}}) {
      ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  });
  DiscoverySearch search("127.0.0.1", net::LocalPort(responder.get()));
  search.RunDiscoveryPass();
  ASSERT_EQ(search.Devices().size(), 2u);
  // Four datagrams leave rows 1 and 3, so just one of the two dropped ones used up a number. The
  // identical good replies are both listed: nothing merges duplicates.
  EXPECT_EQ(search.Devices()[0].rowNumber, " 1");
  EXPECT_EQ(search.Devices()[1].rowNumber, " 3");
}

TEST(Discovery, FiveEmptyPassesEndTheSearch) {
  net::UniqueFd silent = net::UdpSocket();
  ASSERT_TRUE(net::Bind(silent.get(), {test::kLoopback, 0}));
  DiscoverySearch search("127.0.0.1", net::LocalPort(silent.get()));
  std::vector<int> progress;
  DiscoverySearch::Tick tick;
  while (!(tick = search.RunDiscoveryPass()).finished) progress.push_back(tick.progress);
  // The fifth pass reports 100 but is still unfinished; only the sixth call returns finished, so
  // progress alone does not tell that the search is over.
  EXPECT_EQ(progress, (std::vector<int>{20, 40, 60, 80, 100}));
  EXPECT_TRUE(search.Devices().empty());
  search.Restart();
  EXPECT_FALSE(search.Finished());
}

}  // namespace
}  // namespace tarv
