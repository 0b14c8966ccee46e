#include "traffic/traffic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "traffic/capture_statistics.h"
#include "traffic/frame_bits.h"

namespace tarv {
namespace {

constexpr std::int64_t kMs = kNsPerMs;

CanFrame Data(std::uint32_t id, std::array<std::uint8_t, 8> data, std::uint8_t length = 8) {
  return CanFrame{id, false, false, length, data};
}

TEST(IdAggregator, PeriodsChangesAndCounts) {
  IdAggregator ids;
  // Periods 10, 20, 10 ms, then a clock that went back: left out of the periods.
  ids.Add(Direction::Receive, Data(0x100, {1, 2, 3}), 0 * kMs, false);
  ids.Add(Direction::Receive, Data(0x100, {1, 2, 3}), 10 * kMs, false);
  ids.Add(Direction::Receive, Data(0x100, {1, 9, 3}), 30 * kMs, false);
  ids.Add(Direction::Receive, CanFrame{0x100, false, true, 2, {7, 7}}, 40 * kMs, false);
  const IdStats e = ids.Entry(ids.Add(Direction::Receive, Data(0x100, {5, 9, 3}), 35 * kMs, false));
  EXPECT_EQ(e.count, 5u);
  EXPECT_EQ(e.remoteCount, 1u);
  EXPECT_EQ(e.periods, 3u);
  EXPECT_EQ(e.periodMinNs, 10 * kMs);
  EXPECT_EQ(e.periodMaxNs, 20 * kMs);
  EXPECT_EQ(e.periodLastNs, 10 * kMs);
  EXPECT_NEAR(e.PeriodMeanMs(), 40.0 / 3, 1e-9);
  EXPECT_NEAR(e.JitterMs(), std::sqrt(600.0 / 3 - (40.0 / 3) * (40.0 / 3)), 1e-9);
  EXPECT_EQ(e.firstNs, 0);
  EXPECT_EQ(e.lastNs, 35 * kMs);
  // Byte 0 changed at the last frame; byte 1 at 30 ms; the remote frame changed no data.
  EXPECT_EQ(e.changed, 0b1);
  EXPECT_EQ(e.ByteChangedNs(0), 35 * kMs);
  EXPECT_EQ(e.ByteChangedNs(1), 30 * kMs);
  EXPECT_EQ(e.ByteChangedNs(2), 0);
  EXPECT_EQ(e.everChanged, 0b011);
  EXPECT_EQ(e.data[0], 5);
}

// A microsecond of jitter beside a 10 s period, over a million periods.
TEST(IdAggregator, JitterStaysExactBesideALongPeriod) {
  IdAggregator ids;
  std::int64_t t = 0;
  for (int i = 0; i <= 1'000'000; ++i) {
    ids.Add(Direction::Receive, Data(1, {}), t, false);
    t += 10 * kNsPerSecond + (i % 2 == 0 ? 1000 : -1000);
  }
  const IdStats e = ids.Entry(0);
  EXPECT_NEAR(e.JitterMs(), 0.001, 1e-9);
  EXPECT_NEAR(e.PeriodMeanMs(), 10'000.0, 1e-9);
}

TEST(IdAggregator, KeysAreDirectionIdTypeAndIdentifier) {
  IdAggregator ids;
  for (std::uint32_t id = 0; id < 5000; ++id) {  // enough keys to grow the table a few times
    ids.Add(Direction::Receive, Data(id & 0x7FF, {}), id, false);
    ids.Add(Direction::Send, CanFrame{id, true, false, 0, {}}, id, false);
  }
  ids.Add(Direction::Receive, CanFrame{0x10, true, false, 0, {}}, 0, false);
  std::vector<IdStats> all = ids.Entries();
  ASSERT_EQ(all.size(), 2048u + 5000u + 1u);
  std::sort(all.begin(), all.end(), KeyOrder);
  EXPECT_EQ(all[0].id, 0u);
  EXPECT_EQ(all[0].count, 3u);  // 0, 2048 and 4096 are identifier 0 in 11 bits
  EXPECT_FALSE(all[0].extended);
  EXPECT_TRUE(all[2048].extended);  // Receive Standard, then Receive Extended, then Send
  EXPECT_EQ(all[2048].direction, Direction::Receive);
  EXPECT_EQ(all[2049].direction, Direction::Send);
  // Keys past the most kept are counted, not itemised.
  for (std::uint32_t id = 0; id < IdAggregator::kMaxKeys; ++id) {
    ids.Add(Direction::Receive, CanFrame{0x1000000 + id, true, false, 0, {}}, 0, false);
  }
  EXPECT_EQ(ids.Entries().size(), IdAggregator::kMaxKeys);
  EXPECT_EQ(ids.FramesNotKept(), 2048u + 5000u + 1u);
  EXPECT_EQ(ids.Add(Direction::Receive, Data(0, {}), 0, false), 0u);  // the first key kept
  EXPECT_EQ(ids.Add(Direction::Receive, CanFrame{0x123, true, false, 0, {}}, 0, false),
            IdAggregator::kNotKept);
  ids.Clear();
  EXPECT_TRUE(ids.Entries().empty());
  EXPECT_EQ(ids.FramesNotKept(), 0u);
}

TEST(IdAggregator, FramesInTheLastSecond) {
  IdAggregator ids;
  for (int i = 0; i < 30; ++i) ids.Add(Direction::Receive, Data(1, {}), i * 50 * kMs, false);
  const IdStats e = ids.Entry(0);  // frames at 0 .. 1450 ms, one every 50 ms
  EXPECT_EQ(e.FramesInLastSecond(1450 * kMs), 20u);
  EXPECT_EQ(e.FramesInLastSecond(2000 * kMs), 7u);  // the buckets from 1125 ms: 1150 .. 1450
  EXPECT_EQ(e.FramesInLastSecond(5000 * kMs), 0u);  // silent since

  // A file whose frames all share one time: the bucket stops at its most, never wraps.
  for (int i = 0; i < 70000; ++i) ids.Add(Direction::Receive, Data(2, {}), 0, false);
  EXPECT_EQ(ids.Entry(1).FramesInLastSecond(0), 65535u);
}

// Byte change times keep to the millisecond over a key's whole life, however long.
TEST(IdAggregator, ByteChangeTimesOverMonths) {
  constexpr std::int64_t kDay = 24 * 3600 * kNsPerSecond;
  IdAggregator ids;
  ids.Add(Direction::Receive, Data(1, {1}), 0, false);
  ids.Add(Direction::Receive, Data(1, {2}), kMs, false);
  ids.Add(Direction::Receive, Data(1, {2}), 60 * kDay, false);
  EXPECT_LT(ids.Entry(0).ByteChangedNs(0), 60 * kDay - 2 * kNsPerSecond);  // long ago
  ids.Add(Direction::Receive, Data(1, {3}), 60 * kDay + 5 * kMs, false);
  EXPECT_EQ(ids.Entry(0).ByteChangedNs(0), 60 * kDay + 5 * kMs);
  // Frames every 10 s for 30 days: byte 1 never changes, and still reads as long ago.
  for (std::int64_t t = 61 * kDay; t < 91 * kDay; t += 10 * kNsPerSecond) {
    ids.Add(Direction::Receive, Data(1, {3}), t, false);
  }
  EXPECT_LT(ids.Entry(0).ByteChangedNs(1), 91 * kDay - 20 * kDay);
  ids.Add(Direction::Receive, Data(1, {3, 4}), 200 * kDay, false);
  EXPECT_EQ(ids.Entry(0).ByteChangedNs(1), 200 * kDay);
  // A clock that went back: the change is at the frame's time, not after it.
  ids.Add(Direction::Receive, Data(1, {3, 5}), 100 * kDay, false);
  EXPECT_EQ(ids.Entry(0).ByteChangedNs(1), 100 * kDay);
  EXPECT_LE(ids.Entry(0).ByteChangedNs(0), 100 * kDay);
}

TEST(BusStatistics, TotalsLoadAndPeak) {
  BusStatistics bus;
  const CanFrame a{0x123, false, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
  const CanFrame b{0x18FF50E5, true, true, 0, {}};
  // Two windows: three frames in the first second, one in the second.
  bus.Add(Direction::Receive, a, 0);
  bus.Add(Direction::Receive, a, 400 * kMs);
  bus.Add(Direction::Send, b, 900 * kMs);
  bus.Add(Direction::Receive, a, 2000 * kMs);
  const BusTotals& t = bus.Totals();
  EXPECT_EQ(t.frames, 4u);
  EXPECT_EQ(t.received, 3u);
  EXPECT_EQ(t.sent, 1u);
  EXPECT_EQ(t.standard, 3u);
  EXPECT_EQ(t.extended, 1u);
  EXPECT_EQ(t.remote, 1u);
  EXPECT_EQ(t.bits, 3u * FrameBits(a) + FrameBits(b));
  EXPECT_DOUBLE_EQ(t.DurationSeconds(), 2.0);
  EXPECT_DOUBLE_EQ(t.FramesPerSecond(), 2.0);
  EXPECT_DOUBLE_EQ(t.LoadPercent(10000), 100.0 * t.bits / (10000 * 2.0));
  EXPECT_EQ(t.peakWindowBits, 2u * FrameBits(a) + FrameBits(b));
  const auto history = bus.History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].window, 0);
  EXPECT_EQ(history[0].frames, 3u);
  EXPECT_EQ(history[1].window, 2);
}

TEST(Traffic, GatewayStampsUnwrapAndTheBusKeepsTheReceiveClock) {
  Traffic traffic;
  const CanFrame f{0x100, false, false, 0, {}};
  traffic.Add(FrameRecord{f, Direction::Receive, 1000 * kMs, 4294967000u, {}});
  // 1000 ms later, past the wrap
  traffic.Add(FrameRecord{f, Direction::Receive, 1001 * kMs, 704u, {}});
  traffic.Add(FrameRecord{f, Direction::Send, 1002 * kMs, std::nullopt, {}});
  const TrafficSnapshot s = traffic.Snapshot();
  ASSERT_EQ(s.ids.size(), 2u);
  const auto received = std::find_if(s.ids.begin(), s.ids.end(), [](const IdStats& e) {
    return e.direction == Direction::Receive;
  });
  EXPECT_TRUE(received->gatewayTime);
  EXPECT_EQ(received->periodLastNs, 1000 * kMs);
  EXPECT_EQ(s.totals.DurationSeconds(), 0.002);
  traffic.Clear();
  const TrafficSnapshot empty = traffic.Snapshot();
  EXPECT_TRUE(empty.ids.empty());
  EXPECT_EQ(empty.totals.frames, 0u);
  EXPECT_NE(empty.generation, s.generation);
}

// A batch's frames are looked up ahead of the ones going in: every frame still lands on its own
// key, as when the frames come one by one, for batches shorter and longer than that look-ahead.
TEST(Traffic, ABatchCountsAsItsFramesOneByOne) {
  for (const std::size_t size : {1u, 3u, 5u, 9u, 200u}) {
    std::vector<FrameRecord> records;
    for (std::size_t i = 0; i < size; ++i) {
      const auto id = static_cast<std::uint32_t>((i * 7919) % 13);
      records.push_back({Data(id, {static_cast<std::uint8_t>(i)}, 1),
                         i % 3 == 0 ? Direction::Send : Direction::Receive,
                         static_cast<std::int64_t>(i) * kMs, std::nullopt, std::nullopt});
    }
    Traffic batch, single;
    batch.AddFromFile(records);
    for (const FrameRecord& r : records) single.AddFromFile({&r, 1});
    const TrafficSnapshot a = batch.Snapshot(), b = single.Snapshot();
    ASSERT_EQ(a.ids.size(), b.ids.size()) << size;
    for (std::size_t k = 0; k < a.ids.size(); ++k) {
      EXPECT_EQ(a.ids[k].id, b.ids[k].id);
      EXPECT_EQ(a.ids[k].direction, b.ids[k].direction);
      EXPECT_EQ(a.ids[k].count, b.ids[k].count);
      EXPECT_EQ(a.ids[k].data, b.ids[k].data);
      EXPECT_EQ(a.ids[k].lastNs, b.ids[k].lastNs);
    }
    EXPECT_EQ(a.totals.frames, size);
    EXPECT_EQ(a.totals.bits, b.totals.bits);
  }
}

// The different identifiers are counted exactly however many there are, in either direction,
// past the keys that are listed, in a file's batches and live frames alike; a standard and an
// extended identifier of the same number are two.
TEST(Traffic, CountsEveryDifferentIdentifierExactly) {
  std::set<std::pair<bool, std::uint32_t>> seen;
  std::vector<FrameRecord> records;
  std::uint64_t x = 88172645463325252ull;  // xorshift: many repeats among 200,000 frames
  for (int i = 0; i < 200'000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const bool extended = (x & 3) != 0;
    const auto id = static_cast<std::uint32_t>(extended ? (x >> 8) % 60'000 : (x >> 8) & 0x7FF);
    seen.insert({extended, id});
    records.push_back({CanFrame{id, extended, false, 0, {}},
                       (x & 4) != 0 ? Direction::Send : Direction::Receive, i * kMs, std::nullopt,
                       std::nullopt});
  }
  Traffic file, live;
  file.AddFromFile(records);
  live.Add(records);
  for (const Traffic* t : {&file, &live}) {
    const TrafficSnapshot s = t->Snapshot();
    EXPECT_EQ(s.identifiers, seen.size());
    EXPECT_GT(s.identifiers, IdAggregator::kMaxKeys);
    EXPECT_EQ(s.ids.size(), IdAggregator::kMaxKeys);
    EXPECT_GT(s.framesNotKept, 0u);
  }
  live.Clear();
  EXPECT_EQ(live.Snapshot().identifiers, 0u);
  live.Add(Direction::Receive, Data(0x123, {}), 0);
  live.Add(Direction::Send, Data(0x123, {}), 0);
  live.Add(Direction::Receive, CanFrame{0x123, true, false, 0, {}}, 0);
  EXPECT_EQ(live.Snapshot().identifiers, 2u);
}

// Five identifiers at 50 frames a second each: every one reads 50 over the second that ends at
// the bus's latest frame, and the bus 250, wherever that frame falls.
TEST(Traffic, TheLastSecondCountsSteadyTrafficExactly) {
  Traffic traffic;
  std::int64_t t = 0;
  for (int tick = 0; tick < 160; ++tick) {  // 3.2 s, a frame of each key every 20 ms
    for (std::uint32_t id = 1; id <= 5; ++id) {
      t = tick * 20 * kMs + id * kMs;
      traffic.Add(Direction::Receive, Data(id, {}), t);
    }
    if (tick < 50) continue;
    const TrafficSnapshot s = traffic.Snapshot();
    ASSERT_EQ(s.framesLastSecond, 250u) << tick;
    for (std::size_t k = 0; k < s.ids.size(); ++k) EXPECT_EQ(s.FramesLastSecond(k), 50u);
  }
  traffic.Add(Direction::Receive, Data(9, {}), t - 2000 * kMs);  // from before the window
  TrafficSnapshot s = traffic.Snapshot();
  EXPECT_EQ(s.framesLastSecond, 250u);
  EXPECT_EQ(s.FramesLastSecond(s.ids.size() - 1), 0u);
  s.CaptureEnded();
  EXPECT_EQ(s.framesLastSecond, 0u);
  EXPECT_EQ(s.FramesLastSecond(0), 0u);
  traffic.Clear();
  EXPECT_EQ(traffic.Snapshot().framesLastSecond, 0u);
}

// Two recording threads and a reader: every frame counted once, and snapshots are whole.
TEST(TrafficConcurrency, SnapshotsWhileTwoThreadsRecord) {
  Traffic traffic;
  constexpr int kFrames = 50000;
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    while (!done) {
      const TrafficSnapshot s = traffic.Snapshot();
      std::uint64_t counted = 0;
      for (const IdStats& e : s.ids) counted += e.count;
      ASSERT_EQ(counted, s.totals.frames);
    }
  });
  {
    std::jthread receive([&] {
      for (int i = 0; i < kFrames; ++i) {
        traffic.Add(FrameRecord{CanFrame{static_cast<std::uint32_t>(i % 300), false, false, 8, {}},
                                Direction::Receive,
                                ReceiveClockNs(),
                                std::nullopt,
                                {}});
      }
    });
    std::jthread send([&] {
      for (int i = 0; i < kFrames; ++i) {
        traffic.Add(FrameRecord{CanFrame{static_cast<std::uint32_t>(i % 7), true, false, 1, {}},
                                Direction::Send,
                                ReceiveClockNs(),
                                std::nullopt,
                                {}});
      }
    });
  }
  done = true;
  EXPECT_EQ(traffic.Snapshot().totals.frames, 2u * kFrames);
}

TEST(RowClock, IntervalAndDetailedTimes) {
  RowClock clock;
  const struct {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"0", 0},
      {"12.345", 12345},
      {"4294967.295", 4294967295},
      {"12.34", std::nullopt},  // three decimals or none
      {"1.-50", std::nullopt},
      {"2024.3.7.9.5.2.45", 0},  // the first detailed stamp: the detailed times count from it
      {"2024.3.8.9.5.2.45", 86400000},
      {"2024.2.29.0.0.0.0", -(7 * 86400000LL + 9 * 3600000 + 5 * 60000 + 2045)},
      {"2024.13.1.0.0.0.0", std::nullopt},
      {"9999.1.1.0.0.0.0", std::nullopt},  // centuries away: not a capture's time
      {"4000000001.000", std::nullopt},    // more seconds than a time in 64 bits holds
  };
  for (const auto& c : cases) {
    const auto ns = clock.TimeNs(c.text);
    EXPECT_EQ(ns.has_value(), c.ms.has_value()) << c.text;
    if (ns && c.ms) {
      EXPECT_EQ(*ns, *c.ms * kMs) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarv
