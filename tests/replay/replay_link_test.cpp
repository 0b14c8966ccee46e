// Replays through a session's link to the simulator, timed where the frames arrive.
#include <gtest/gtest.h>

#include <fstream>

#include "frame_line.h"
#include "gateway_sim.h"
#include "gateway_sim/sim_client.h"
#include "session/session.h"
#include "support/capture_files.h"
#include "support/fakes.h"

namespace tarv {
namespace {

using namespace std::chrono_literals;

// 30 frames 10 ms apart, identifiers 100 up.
std::shared_ptr<ReplayLog> Log30() {
  auto log = std::make_shared<ReplayLog>();
  for (std::uint32_t i = 0; i < 30; ++i) {
    log->frames.push_back(
        {CanFrame{0x100 + i, false, false, 2, {static_cast<std::uint8_t>(i), 0xAA}},
         Direction::Receive,
         std::int64_t{i} * 10'000'000,
         {},
         {}});
  }
  log->frameCount = log->frames.size();
  // The last of the 30 frames is due at 29 x 10 ms, so the log lasts 290 ms, not 300.
  log->durationNs = log->frames.back().timeNs;
  return log;
}

// Holds one session and the simulator of the moment, which writes what it receives to a file the
// tests read back. Members are built in order and destroyed in reverse: user and table must stand
// before the session made from them, and the simulator goes before the session does.
class ReplayLinkTest : public ::testing::Test {
 protected:
  SessionOptions Options() {
    SessionOptions options;
    options.backupFolder = test::TempPath("replay-backup");
    return options;
  }
  void StartSim(int mode, std::uint16_t localPort = 0) {
    sim::SimOptions options = test::LoopbackSim();
    options.mode = mode;
    options.localPort = localPort;
    options.recordReceived = received;
    sim_ = std::make_unique<sim::GatewaySim>(options);
    std::string error;
    ASSERT_TRUE(sim_->Start(error)) << error;
  }
  // Replays `log` to the end and gives how it ended.
  SendingEnd Replay(std::shared_ptr<const ReplayLog> log, ReplayOptions options,
                    Replayer::TimePoint& start) {
    // The callback refers to this local, so the replayer is joined before the value is read and
    // the function returns.
    std::atomic<SendingEnd> end{SendingEnd::Done};
    auto replayer =
        session.MakeReplayer(std::move(log), options, [&end](SendingEnd e) { end = e; });
    replayer->Start();
    replayer->Join();
    start = replayer->StartTime();
    return end;
  }
  std::vector<sim::ReceivedLine> Received(std::size_t n) {
    std::vector<sim::ReceivedLine> lines;
    // Waits at most 300 x 10 ms = 3 s. Running out of time is no failure here: the lines found so
    // far are returned and the caller's count check decides.
    for (int i = 0; i < 300 && sim_->FramesReceived() < n; ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(received);
    for (std::string line; std::getline(in, line);) {
      if (auto r = sim::ParseReceivedLine(line)) lines.push_back(*r);
    }
    return lines;
  }

  // Tests run side by side: each its own file.
  const std::string received =
      test::TempPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                     "-received.txt");
  test::FakeUser user;
  test::FakeTable table;
  Session session{user, table, Options()};
  // A reference into the session, so assigning to it changes the session's own settings.
  LinkSettings& settings = session.Settings();
  std::unique_ptr<sim::GatewaySim> sim_;
};

// In each link mode the frames arrive in order, none before its time and each soon after it
// (within what a loaded machine's scheduling allows; the figures measure it idle).
TEST_F(ReplayLinkTest, FramesArriveAtTheirTimesInEveryLinkMode) {
  const struct {
    int simMode;
    WorkMode mode;
    double speed;
  } cases[] = {{2, WorkMode::TcpServer, 1},
               {3, WorkMode::TcpClient, 1},
               {4, WorkMode::Udp, 1},
               {2, WorkMode::TcpServer, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.simMode);
    // Modes 3 and 4 use a port chosen in advance, since the simulator gets it here and the session
    // gets the same one in its settings. Mode 2 passes 0.
    const std::uint16_t localPort = c.simMode == 2 ? 0 : test::FreePort(c.simMode == 4);
    StartSim(c.simMode, localPort);
    settings = {
        "127.0.0.1", std::to_string(sim_->DataPort()), std::to_string(localPort), c.mode, false,
        true};
    ASSERT_TRUE(session.StartCapturing());
    const auto log = Log30();
    Replayer::TimePoint start;
    EXPECT_EQ(Replay(log, {c.speed, 1, std::nullopt}, start), SendingEnd::Done);
    const std::vector<sim::ReceivedLine> lines = Received(30);
    ASSERT_EQ(lines.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) {
      EXPECT_EQ(lines[i].frame, log->frames[i].frame);
      // Offsets are divided by the speed: frame 29, at 290 ms in the log, is due 29 ms after the
      // start at speed 10.
      const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                   static_cast<double>(log->frames[i].timeNs) / c.speed));
      // The file keeps microseconds.
      EXPECT_GE(lines[i].at - due, -1us) << i;
      EXPECT_LT(lines[i].at - due, 100ms) << i;
    }
    // Capturing is stopped and joined before the simulator goes and before the next case changes
    // the settings.
    session.StopCapturing();
    session.Capture().Join();
    sim_.reset();
  }
}

TEST_F(ReplayLinkTest, AClosedLinkEndsTheReplay) {
  StartSim(2);
  settings = {"127.0.0.1", std::to_string(sim_->DataPort()), "", WorkMode::TcpServer, false, true};
  ASSERT_TRUE(session.StartCapturing());
  auto log = Log30();
  // Frames are now 100 ms apart with the last at 2.9 s, so the stop at 300 ms falls early in the
  // replay.
  for (auto& f : log->frames) f.timeNs *= 10;  // 3 s
  // Replay blocks this thread until the end, so the link has to be closed from another one.
  std::thread closer([this] {
    std::this_thread::sleep_for(300ms);
    sim_->Stop();
  });
  Replayer::TimePoint start;
  EXPECT_EQ(Replay(log, {1, 1, std::nullopt}, start), SendingEnd::LinkLost);
  closer.join();
  // Less than 2 s rules out a replay that ran on to its last frame at 2.9 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_LT(session.Log().RowCount(), 30u);
}

}  // namespace
}  // namespace tarv
