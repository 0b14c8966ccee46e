#include "gateway_config/gateway_exchange.h"
#include "gateway_config/gateway_reread.h"

#include <gtest/gtest.h>

#include <thread>

#include "gateway_sim.h"
#include "gateway_sim/sim_client.h"
#include "resources/string_table.h"
#include "support/fakes.h"

namespace tarv {
namespace {

using namespace std::chrono_literals;

class ExchangeTest : public ::testing::Test {
 protected:
  void StartSim(sim::SimOptions options) {
    sim_ = std::make_unique<sim::GatewaySim>(std::move(options));
    std::string error;
    ASSERT_TRUE(sim_->Start(error)) << error;
    exchange.configPort = sim_->ConfigPort();
    settings.gatewayAddress = "127.0.0.1";
  }
  bool Check() { return CheckGatewayMode(settings, state, user, exchange); }

  LinkSettings settings;
  GatewayConfigState state;
  test::FakeUser user;
  ExchangeOptions exchange;
  std::unique_ptr<sim::GatewaySim> sim_;
};

TEST_F(ExchangeTest, TcpServerGatewayIsTakenOverWithoutAQuestion) {
  sim::SimOptions options = test::LoopbackSim();
  options.stamped = true;
  options.baud = 1;
  options.localPort = 4321;
  StartSim(options);
  EXPECT_TRUE(Check());
  EXPECT_TRUE(user.asked.empty());
  EXPECT_TRUE(user.Messages().empty());
  EXPECT_EQ(settings.workMode, WorkMode::TcpServer);
  EXPECT_EQ(settings.gatewayPort, std::to_string(sim_->DataPort()));
  EXPECT_EQ(settings.localPort, "4321");
  EXPECT_TRUE(settings.gatewayTimeStamps);
  EXPECT_EQ(state.currentBaudRateText, "500K");
  EXPECT_EQ(state.storedConfig, sim_->Image());
  EXPECT_EQ(sim_->Restarts(), 0u);
}

TEST_F(ExchangeTest, FailuresLeaveTheSettingsAsTheyWere) {
  const struct {
    void (*set)(sim::SimOptions&);
    Answer answer;
    const char* message;  // empty: none
  } cases[] = {
      {[](sim::SimOptions& o) { o.queryReplyCode = 0x32; }, Answer::Yes, "Monitoring failed!"},
      {[](sim::SimOptions& o) { o.queryNoReply = true; }, Answer::Yes, "Monitoring failed!"},
      {[](sim::SimOptions& o) { o.mode = 3; }, Answer::No, ""},
      {[](sim::SimOptions& o) { o.mode = 4; }, Answer::Cancel, ""},
      {[](sim::SimOptions& o) {
         o.mode = 3;
         o.refuseWrites = true;
       },
       Answer::Yes, "Switch failed!"},
  };
  for (const auto& c : cases) {
    sim::SimOptions options = test::LoopbackSim();
    c.set(options);
    StartSim(options);
    settings.gatewayPort = "1234";
    settings.workMode = WorkMode::None;
    user.answers = {c.answer};
    const std::size_t before = user.Messages().size();
    EXPECT_FALSE(Check());
    const auto messages = user.Messages();
    if (*c.message == '\0') {
      EXPECT_EQ(messages.size(), before);
    } else {
      ASSERT_EQ(messages.size(), before + 1);
      EXPECT_EQ(messages.back(), c.message);
    }
    EXPECT_EQ(settings.gatewayPort, "1234");
    EXPECT_EQ(settings.workMode, WorkMode::None);
  }
}

TEST_F(ExchangeTest, NoGatewayListening) {
  net::UniqueFd closed = net::TcpSocket();
  net::Bind(closed.get(), {test::kLoopback, 0});
  exchange.configPort = net::LocalPort(closed.get());
  settings.gatewayAddress = "127.0.0.1";
  EXPECT_FALSE(Check());
  EXPECT_EQ(user.Messages(), std::vector<std::string>{std::string(StringText(61205))});
}

TEST_F(ExchangeTest, ShortRepliesReadAsZeros) {
  for (std::size_t bytes : {31u, 47u}) {
    sim::SimOptions options = test::LoopbackSim();
    options.queryReplyBytes = bytes;
    options.stamped = true;
    StartSim(options);
    user.asked.clear();
    user.answers = {Answer::No};
    const bool taken = Check();
    if (bytes == 31) {
      EXPECT_FALSE(taken);  // byte 31 reads 0: not a TCP server, so the user is asked
      EXPECT_EQ(user.asked, std::vector<Str>{Str::AskSwitchMode});
    } else {
      EXPECT_TRUE(taken);
      EXPECT_FALSE(settings.gatewayTimeStamps);  // byte 47 reads 0
    }
  }
}

// The query's reply is read whole, longer than the image too, so nothing of it is taken for
// the write's answer afterwards: a refused write stays refused, a good one goes through.
TEST_F(ExchangeTest, ALongerQueryReplyIsNotTakenForTheWriteAnswer) {
  for (const bool refuse : {true, false}) {
    sim::SimOptions options = test::LoopbackSim();
    options.bind = "127.0.0.5";  // a switched gateway serves on port 8888
    options.mode = 3;
    options.queryReplyBytes = 70;  // the image and seven bytes of 34 after it
    options.refuseWrites = refuse;
    options.restartDelayMs = 50;
    StartSim(options);
    settings.gatewayAddress = "127.0.0.5";
    user.answers = {Answer::Yes};
    EXPECT_EQ(Check(), !refuse);
    if (refuse) {
      EXPECT_EQ(user.Messages().back(), "Switch failed!");
      EXPECT_EQ(sim_->Restarts(), 0u);
    } else {
      for (int i = 0; i < 300 && sim_->Restarts() == 0; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(sim_->Restarts(), 1u);
    }
  }
}

// An image that did not arrive whole is shown as it came (missing bytes 0) but never written
// back: neither the switch nor a baud-rate change writes it.
TEST_F(ExchangeTest, AnIncompleteImageIsNeverWrittenBack) {
  sim::SimOptions options = test::LoopbackSim();
  options.queryReplyBytes = 20;  // byte 31 reads 0: the question comes
  options.baud = 1;
  StartSim(options);
  user.answers = {Answer::Yes};
  EXPECT_FALSE(Check());
  EXPECT_EQ(user.asked, std::vector<Str>{Str::AskSwitchMode});
  EXPECT_EQ(user.Messages().back(), StringText(Str::ConfigIncomplete));

  options.queryReplyBytes = 34;  // the work mode (2) arrives: taken over, but not whole
  StartSim(options);
  ASSERT_TRUE(Check());
  EXPECT_EQ(settings.workMode, WorkMode::TcpServer);
  EXPECT_FALSE(state.storedWhole);
  user.answers = {Answer::Yes};
  EXPECT_FALSE(ModifyBaudRate(0, settings, state, user, exchange));
  EXPECT_EQ(user.Messages().back(), StringText(Str::ConfigIncomplete));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sim_->Restarts(), 0u);
  EXPECT_EQ(sim_->Image().BaudRateCode(), 1);
}

// A gateway drops a configuration connection that sits idle: no connection is held while the
// user thinks, so a slow answer still switches the gateway or restarts it.
TEST_F(ExchangeTest, ASlowAnswerStillReachesTheGateway) {
  sim::SimOptions options = test::LoopbackSim();
  options.bind = "127.0.0.6";
  options.mode = 3;
  options.configIdleMs = 200;
  options.restartDelayMs = 50;
  StartSim(options);
  settings.gatewayAddress = "127.0.0.6";
  user.onAsk = [](Str) { std::this_thread::sleep_for(500ms); };
  user.answers = {Answer::Yes};
  ASSERT_TRUE(Check());
  for (int i = 0; i < 300 && sim_->Restarts() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sim_->Restarts(), 1u);
  for (int i = 0; i < 300 && sim_->Image().WorkMode() != WorkMode::TcpServer; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sim_->Image().WorkMode(), WorkMode::TcpServer);

  std::this_thread::sleep_for(100ms);  // back from its restart
  user.answers = {Answer::Yes};
  EXPECT_TRUE(ModifyBaudRate(4, settings, state, user, exchange));
  for (int i = 0; i < 300 && sim_->Restarts() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sim_->Restarts(), 2u);
  for (int i = 0; i < 300 && sim_->Image().BaudRateCode() != 4; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sim_->Image().BaudRateCode(), 4);
}

TEST_F(ExchangeTest, SwitchToTcpServerMode) {
  sim::SimOptions options = test::LoopbackSim();
  options.bind = "127.0.0.2";  // after the switch it serves on port 8888, apart from other tests
  options.mode = 3;
  options.stamped = true;
  options.baud = 4;
  options.restartDelayMs = 100;
  StartSim(options);
  settings.gatewayAddress = "127.0.0.2";
  const GatewayConfigBlock before = sim_->Image();
  user.answers = {Answer::Yes};
  EXPECT_TRUE(Check());
  EXPECT_EQ(user.restartWaits, 1);
  EXPECT_EQ(settings.workMode, WorkMode::TcpServer);
  EXPECT_EQ(settings.gatewayPort, "8888");
  EXPECT_EQ(settings.localPort, "0");
  EXPECT_FALSE(settings.gatewayTimeStamps);
  EXPECT_EQ(state.currentBaudRateText, "100K");
  for (int i = 0; i < 300 && sim_->Image().WorkMode() != WorkMode::TcpServer; ++i)
    std::this_thread::sleep_for(10ms);
  // What the gateway took: its own bytes 1 to 30, then the switch bytes.
  GatewayConfigBlock written;
  written.bytes = sim_->Image().bytes;
  for (std::size_t i = 1; i <= 30; ++i) EXPECT_EQ(written.bytes[i], before.bytes[i]) << i;
  for (std::size_t i = 31; i < 63; ++i) {
    const std::uint8_t expected = i == 31   ? 2
                                  : i == 34 ? 0xB8
                                  : i == 35 ? 0x22
                                  : i == 40 ? 1
                                  : i == 42 ? 6
                                  : i == 49 ? 0x0A
                                  : i == 51 ? 5
                                            : 0;
    if (i == 34 || i == 35) continue;  // the data port: 00 00 22 B8 as written
    EXPECT_EQ(written.bytes[i], expected) << i;
  }
  EXPECT_EQ(SwitchImage(before).DataPort(), 8888u);
  EXPECT_EQ(SwitchImage(before).Code(), 0x34);
}

TEST_F(ExchangeTest, ModifyBaudRate) {
  sim::SimOptions options = test::LoopbackSim();
  options.restartDelayMs = 50;
  StartSim(options);
  EXPECT_FALSE(ModifyBaudRate(0, settings, state, user, exchange));  // nothing read yet
  EXPECT_EQ(user.Messages().back(), "Failed to modify the baud rate!");
  ASSERT_TRUE(Check());
  for (const auto& [code, text] : {std::pair<std::uint8_t, const char*>{0, "1000K"}, {7, "10K"}}) {
    user.answers = {Answer::Yes};
    const int waits = user.restartWaits;
    EXPECT_TRUE(ModifyBaudRate(code, settings, state, user, exchange));
    EXPECT_EQ(user.restartWaits, waits + 1);
    EXPECT_EQ(state.storedConfig.Code(), 0x34);
    EXPECT_EQ(state.storedConfig.BaudRateCode(), code);
    for (int i = 0; i < 200 && sim_->Image().BaudRateCode() != code; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sim_->Image().BaudRateCode(), code);
    EXPECT_NE(state.currentBaudRateText, text);  // the rate read stays until it is read again
    EXPECT_EQ(BaudRateShown(state), std::string("changing to ") + text);
    // Read again once the gateway is back: the new rate, and no longer changing.
    GatewayReread reread;
    reread.Start(settings.gatewayAddress, exchange, {.pause = 20ms, .within = 5000ms});
    std::optional<GatewayReread::Read> read;
    for (int i = 0; i < 500 && !(read = reread.Take()); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->address, "127.0.0.1");
    ApplyRereadConfig(read->image, read->address, settings, state);
    EXPECT_EQ(BaudRateShown(state), text);
  }
  // No restart: nothing is changing.
  user.answers = {Answer::No};
  EXPECT_TRUE(ModifyBaudRate(1, settings, state, user, exchange));
  EXPECT_EQ(BaudRateShown(state), "10K");
  settings.gatewayAddress = "127.0.0.2";  // another gateway: its image was never read
  EXPECT_FALSE(ModifyBaudRate(1, settings, state, user, exchange));
  EXPECT_EQ(user.Messages().back(), "Failed to modify the baud rate!");
}

}  // namespace
}  // namespace tarv
