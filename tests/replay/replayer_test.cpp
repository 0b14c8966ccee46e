#include "replay/replayer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "link/gateway_frame.h"
#include "support/capture_files.h"
#include "support/sending_parts.h"
#include "traffic/frame_bits.h"

namespace tarv {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::string WriteLog(const std::string& name, const std::string& text) {
  const std::string path = test::TempPath(name);
  std::ofstream(path) << text;
  return path;
}

DisplayFilter Filter(const std::string& text, DirectionChoice direction) {
  FilterError error;
  return *DisplayFilter::Parse(text, direction, error);
}

// A log of `n` frames of identifiers 0, 1, 2 ... `gapMs` apart.
std::shared_ptr<ReplayLog> EvenLog(std::size_t n, std::int64_t gapMs) {
  auto log = std::make_shared<ReplayLog>();
  for (std::size_t i = 0; i < n; ++i) {
    log->frames.push_back({CanFrame{static_cast<std::uint32_t>(i & 0x7FF),
                                    false,
                                    false,
                                    1,
                                    {static_cast<std::uint8_t>(i)}},
                           Direction::Receive,
                           static_cast<std::int64_t>(i) * gapMs * 1'000'000,
                           {},
                           {}});
  }
  log->frameCount = log->frames.size();
  log->durationNs = log->frames.back().timeNs;
  return log;
}

// The frames a replay of `log` plays in one loop.
std::vector<FrameRecord> Frames(const ReplayLog& log,
                                std::optional<std::int64_t> maxGapNs = std::nullopt) {
  std::string error;
  const auto frames = OpenReplayFrames(log, maxGapNs, error);
  EXPECT_TRUE(frames) << error;
  std::vector<FrameRecord> out;
  FrameRecord f;
  while (frames && frames->Next(f)) out.push_back(f);
  return out;
}

TEST(ReplayLog, KeepsWhatTheFilterPassesWithTimesAfterTheFirstFrame) {
  const std::string path = WriteLog("replay.log",
                                    "(100.000000) can0 7DF#01\n"
                                    "(100.250000) can0 123#11 T\n"  // sent: left out by default
                                    "(100.500000) can0 7E8#0203\n"
                                    "(100.400000) can0 7E8#04\n"  // before the one before it
                                    "(103.000000) can0 18FF50E5#R\n");
  ReplayLog log;
  std::string error;
  ASSERT_TRUE(LoadReplayLog(path, std::nullopt, Filter("", DirectionChoice::Receive), log, error))
      << error;
  // The log is read as it plays: nothing of it is held.
  EXPECT_TRUE(log.frames.empty());
  EXPECT_EQ(log.frameCount, 4u);
  std::vector<FrameRecord> frames = Frames(log);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].frame.id, 0x7DFu);
  EXPECT_EQ(frames[1].timeNs, 500'000'000);
  EXPECT_EQ(frames[2].timeNs, 500'000'000);
  EXPECT_EQ(log.timesRaised, 1u);
  EXPECT_TRUE(frames[3].frame.extended && frames[3].frame.remote);
  EXPECT_EQ(log.durationNs, 3'000'000'000);
  EXPECT_EQ(log.identifiers, 3u);
  EXPECT_EQ(log.filteredOut, 1u);

  // Times count from the first frame the filter keeps.
  ASSERT_TRUE(
      LoadReplayLog(path, std::nullopt, Filter("7E8, 123", DirectionChoice::All), log, error));
  frames = Frames(log);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].frame.id, 0x123u);
  EXPECT_EQ(frames[1].timeNs, 250'000'000);

  EXPECT_FALSE(LoadReplayLog(path, std::nullopt, Filter("555", DirectionChoice::All), log, error));
  EXPECT_EQ(error, "the filter passes none of its 5 frames");
  EXPECT_FALSE(LoadReplayLog(WriteLog("empty.log", "no frames here\n"), std::nullopt,
                             Filter("", DirectionChoice::All), log, error));
  EXPECT_FALSE(error.empty());
}

TEST(ReplayLog, LongGapsAreShortened) {
  std::vector<FrameRecord> frames(4);
  const std::int64_t s = 1'000'000'000;
  frames[1].timeNs = 1 * s;
  frames[2].timeNs = 11 * s;  // a gap of 10 s
  frames[3].timeNs = 12 * s;
  const auto log = ReplayLogOf(frames);
  const auto offsets = [&](std::optional<std::int64_t> maxGapNs) {
    std::vector<std::int64_t> out;
    for (const FrameRecord& f : Frames(*log, maxGapNs)) out.push_back(f.timeNs);
    return out;
  };
  EXPECT_EQ(offsets(std::nullopt), (std::vector<std::int64_t>{0, s, 11 * s, 12 * s}));
  EXPECT_EQ(offsets(2 * s), (std::vector<std::int64_t>{0, s, 3 * s, 4 * s}));
}

class ReplayerTest : public ::testing::Test, protected test::SendingParts {
 protected:
  struct Write {
    Steady::time_point at;
    std::vector<CanFrame> frames;
  };

  std::unique_ptr<Replayer> Make(std::shared_ptr<const ReplayLog> replayLog, ReplayOptions options,
                                 Replayer::Write write = {}) {
    if (!write) write = record;
    return std::make_unique<Replayer>(std::move(replayLog), options, std::move(write), recorder,
                                      table, [this](SendingEnd e) {
                                        end = e;
                                        ended = true;
                                      });
  }
  std::vector<Write> Writes() {
    std::lock_guard lock(writesMutex);
    return writes;
  }
  std::size_t FramesWritten() {
    std::size_t n = 0;
    for (const Write& w : Writes()) n += w.frames.size();
    return n;
  }
  // Waits until `n` frames were written; false after five seconds.
  bool WaitForFrames(std::size_t n) {
    for (int i = 0; i < 500 && FramesWritten() < n; ++i) std::this_thread::sleep_for(10ms);
    return FramesWritten() >= n;
  }

  std::mutex writesMutex;
  std::vector<Write> writes;
  Replayer::Write record = [this](std::span<const std::uint8_t> b) {
    Write w{Steady::now(), {}};
    for (std::size_t at = 0; at + kGatewayFrameSize <= b.size(); at += kGatewayFrameSize)
      w.frames.push_back(DecodeGatewayFrame(b.data() + at));
    std::lock_guard lock(writesMutex);
    writes.push_back(std::move(w));
    return b.size();
  };
};

// Each frame leaves at start + offset / speed: never early, and late by no more than a loaded
// machine's scheduling (the figures measure how little that is when the machine is idle).
TEST_F(ReplayerTest, FramesLeaveAtTheirTimesDividedByTheSpeed) {
  for (const double speed : {1.0, 10.0}) {
    writes.clear();
    const auto replayLog = EvenLog(20, 20);
    auto replayer = Make(replayLog, {speed, 1, std::nullopt});
    replayer->Start();
    replayer->Join();
    ASSERT_EQ(end.load(), SendingEnd::Done);
    std::size_t i = 0;
    for (const Write& w : Writes()) {
      for (const CanFrame& f : w.frames) {
        EXPECT_EQ(f, replayLog->frames[i].frame);
        const auto due =
            replayer->StartTime() + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                        static_cast<double>(replayLog->frames[i].timeNs) / speed));
        EXPECT_GE(w.at, due) << i;
        EXPECT_LT(w.at - due, 100ms) << i;
        ++i;
      }
    }
    EXPECT_EQ(i, 20u);
    EXPECT_EQ(replayer->Lateness().Count(), 20u);
  }
  EXPECT_EQ(log.RowCount(), 40u);
  std::string direction;
  log.RowText(39, Column::Direction, direction);
  EXPECT_EQ(direction, "Send");
}

TEST_F(ReplayerTest, AsFastAsTheLinkTakesInBatchesAndLoops) {
  auto replayer = Make(EvenLog(250, 1000), {0, 3, std::nullopt});
  replayer->Start();
  replayer->Join();
  const std::vector<Write> w = Writes();
  ASSERT_EQ(w.size(), 9u);  // 100, 100, 50 a loop
  EXPECT_EQ(w[0].frames.size(), 100u);
  EXPECT_EQ(w[2].frames.size(), 50u);
  EXPECT_EQ(w[3].frames[0].id, 0u);  // the second loop starts over
  const ReplayProgress p = replayer->Progress();
  EXPECT_EQ(p.sent, 750u);
  EXPECT_EQ(p.loop, 3u);
  EXPECT_FALSE(p.running);
  EXPECT_EQ(log.RowCount(), 750u);
}

TEST_F(ReplayerTest, PauseFreezesTheClockAndStepWritesOneFrame) {
  // Frames at 0, 0, 150 and 300 ms.
  auto replayLog = EvenLog(4, 150);
  replayLog->frames[1].timeNs = 0;
  replayLog->frames[2].timeNs = 150'000'000;
  replayLog->frames[3].timeNs = 300'000'000;
  auto replayer = Make(replayLog, {1, 1, std::nullopt});
  replayer->Start(true);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(FramesWritten(), 0u);
  replayer->Step();  // one frame, though the next is due at the same time
  ASSERT_TRUE(WaitForFrames(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(FramesWritten(), 1u);
  replayer->Step();
  ASSERT_TRUE(WaitForFrames(2));
  EXPECT_EQ(replayer->Progress().logNs, 0);

  // Running on from the step: the next frame comes its gap after the resume, however long the
  // pause was.
  std::this_thread::sleep_for(200ms);
  const auto resumed = Steady::now();
  replayer->Resume();
  ASSERT_TRUE(WaitForFrames(3));
  EXPECT_GE(Writes()[2].at - resumed, 140ms);
  replayer->Pause();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(FramesWritten(), 3u);
  EXPECT_TRUE(replayer->Progress().paused);
  replayer->Resume();
  replayer->Join();
  EXPECT_EQ(FramesWritten(), 4u);
  EXPECT_EQ(end.load(), SendingEnd::Done);
}

TEST_F(ReplayerTest, StopEndsAtOnceAndNothingFollowsIt) {
  auto replayer = Make(EvenLog(1000, 1), {1, 0, std::nullopt});  // until stopped
  replayer->Start();
  ASSERT_TRUE(WaitForFrames(20));
  replayer->Stop();
  const std::size_t atStop = FramesWritten();
  replayer->Join();
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(FramesWritten(), atStop + kMaxBatchFrames);  // a write under way may finish
  EXPECT_LT(FramesWritten(), 1000u);
  EXPECT_EQ(end.load(), SendingEnd::Stopped);
  EXPECT_EQ(log.RowCount(), FramesWritten());
}

// A write that fails ends the replay with why; only whole records that went are recorded.
// At speed 0 with a bus rate, frames leave no faster than that bus carries them: each frame's
// bits with its stuffing, one after the other.
TEST_F(ReplayerTest, AsFastAsTheBusCarriesWhenTheLinkCannotSayStop) {
  const auto replayLog = EvenLog(200, 0);
  std::int64_t busNs = 0;
  for (const FrameRecord& f : replayLog->frames) {
    busNs += std::int64_t{FrameBits(f.frame)} * 1'000'000'000 / 125'000;
  }
  ReplayOptions options{0, 1, std::nullopt};
  options.busBitsPerSecond = 125'000;
  auto replayer = Make(replayLog, options);
  replayer->Start();
  replayer->Join();
  ASSERT_EQ(end.load(), SendingEnd::Done);
  ASSERT_EQ(FramesWritten(), 200u);
  const std::vector<Write> w = Writes();
  // The last frame leaves when the bus has carried every frame before it.
  const std::int64_t lastNs =
      busNs - std::int64_t{FrameBits(replayLog->frames.back().frame)} * 1'000'000'000 / 125'000;
  EXPECT_GE(w.back().at - replayer->StartTime(), std::chrono::nanoseconds(lastNs));
  EXPECT_GT(w.size(), 20u);  // paced, not written in batches of 100
}

// A log on disk is read again for each loop, its long gaps shortened, its filter kept; a log
// that can no longer be read ends the replay with what was read before.
TEST_F(ReplayerTest, AFileIsReadAgainForEachLoop) {
  std::string text;
  for (int i = 0; i < 250; ++i) {
    text += "(" + std::to_string(100 + (i == 249 ? 60 : 0)) + "." + std::to_string(100000 + i) +
            ") can0 " + (i % 5 == 0 ? "7DF" : "123") + "#" + std::to_string(10 + i % 90) + "\n";
  }
  const std::string path = WriteLog("loops.log", text);
  auto log = std::make_shared<ReplayLog>();
  std::string error;
  ASSERT_TRUE(LoadReplayLog(path, std::nullopt, Filter("!7DF", DirectionChoice::All), *log, error))
      << error;
  EXPECT_EQ(log->frameCount, 200u);
  auto replayer = Make(log, {0, 3, 1'000'000'000});
  EXPECT_EQ(replayer->Progress().totalNs, 1'000'000'000 + 247'000);  // the minute shortened
  replayer->Start();
  replayer->Join();
  EXPECT_EQ(end.load(), SendingEnd::Done);
  ASSERT_EQ(FramesWritten(), 600u);
  for (const Write& w : Writes()) {
    for (const CanFrame& f : w.frames) EXPECT_EQ(f.id, 0x123u);
  }
  // Gone before the second loop: the first was played, and the replay says why it ended.
  writes.clear();
  replayer = Make(log, {0, 2, std::nullopt}, [&](std::span<const std::uint8_t> b) {
    std::remove(path.c_str());
    return record(b);
  });
  replayer->Start();
  replayer->Join();
  EXPECT_EQ(end.load(), SendingEnd::LogUnreadable);
  EXPECT_EQ(FramesWritten(), 200u);
}

TEST_F(ReplayerTest, AFailedWriteEndsTheReplay) {
  const struct {
    std::size_t bytes;
    SendingEnd end;
  } cases[] = {{0, SendingEnd::LinkLost}, {13 * 2 + 5, SendingEnd::WriteCut}};
  for (const auto& c : cases) {
    log.Reset();
    auto replayer = Make(EvenLog(10, 0), {0, 1, std::nullopt},
                         [&c](std::span<const std::uint8_t>) { return c.bytes; });
    replayer->Start();
    replayer->Join();
    EXPECT_EQ(end.load(), c.end);
    EXPECT_EQ(log.RowCount(), c.bytes / 13);
    EXPECT_EQ(replayer->Progress().sent, c.bytes / 13);
  }
}

TEST(LatenessRecord, Percentiles) {
  LatenessRecord r;
  EXPECT_EQ(r.PercentileMs(0.99), 0);
  for (int i = 0; i < 99; ++i) r.Add(200us);
  r.Add(250ms);  // beyond the buckets: the maximum stays exact
  EXPECT_NEAR(r.PercentileMs(0.5), 0.201, 1e-9);
  EXPECT_NEAR(r.PercentileMs(0.99), 0.201, 1e-9);
  EXPECT_NEAR(r.PercentileMs(1.0), 250, 1e-9);
  EXPECT_NEAR(r.MaxMs(), 250, 1e-9);
}

}  // namespace
}  // namespace tarv
