#include "send/transmission.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "link/gateway_frame.h"
#include "send/sending_list_file.h"
#include "support/fakes.h"

namespace tarv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes Record(const FrameRow& entry, std::uint32_t k) {
  Bytes out(13);
  SendPlan::From(entry).BuildRecord(k, out.data());
  return out;
}

Bytes DataOf(const FrameRow& entry, std::uint32_t k) {
  const Bytes r = Record(entry, k);
  return Bytes(r.begin() + 5, r.end());
}

TEST(SendPlan, Records) {
  const FrameRow defaults = DefaultSendEntry();
  EXPECT_EQ(Record(defaults, 0),
            (Bytes{0x08, 0, 0, 0, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));

  FrameRow remote = defaults;
  remote.idType = "Extended";
  remote.frameFormat = "Remote Frame";
  remote.dataLength = "0";
  remote.canId = "18FF50E5";
  EXPECT_EQ(Record(remote, 0), (Bytes{0xC0, 0x18, 0xFF, 0x50, 0xE5, 0, 0, 0, 0, 0, 0, 0, 0}));

  FrameRow carry = defaults;
  carry.data = "11 22 33 44 55 66 77 FF";
  carry.dataIncrements = 1;
  EXPECT_EQ(DataOf(carry, 2), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x78, 0x01}));

  FrameRow shortData = defaults;
  shortData.dataLength = "2";
  shortData.data = "11 22";
  shortData.dataIncrements = 1;
  EXPECT_EQ(DataOf(shortData, 5), (Bytes{0x11, 0x22, 0, 0, 0, 0, 0, 0x05}));
  shortData.dataLength = "8";  // a data text shorter than its length: the rest is 00
  EXPECT_EQ(DataOf(shortData, 0), (Bytes{0x11, 0x22, 0, 0, 0, 0, 0, 0}));

  FrameRow idUp = defaults;
  idUp.canId = "7FF";
  idUp.idIncrements = 1;
  const Bytes second = Record(idUp, 1);
  EXPECT_EQ(Bytes(second.begin() + 1, second.begin() + 5), (Bytes{0, 0, 0x08, 0x00}));  // unmasked
}

class TransmitterTest : public ::testing::Test {
 protected:
  Transmitter Make(std::function<bool(std::span<const std::uint8_t>)> write) {
    return Transmitter(state, std::move(write), recorder, table, [this](bool lost) {
      ended = true;
      linkLost = lost;
    });
  }
  std::size_t WriteCount() {
    std::lock_guard lock(writesMutex);
    return writes.size();
  }
  bool WaitDone() {
    for (int i = 0; i < 500 && !state->workerDone.load(); ++i) std::this_thread::sleep_for(10ms);
    return state->workerDone.load();
  }

  std::shared_ptr<TransmissionState> state = std::make_shared<TransmissionState>();
  MonitorLog log;
  test::FakeTable table;
  test::FakeBackup backup;
  test::FakeClock clock;
  Recorder recorder{log, table, backup, clock};
  std::atomic<bool> ended{false}, linkLost{false};
  std::mutex writesMutex;
  std::vector<Bytes> writes;
  std::function<bool(std::span<const std::uint8_t>)> record = [this](std::span<const std::uint8_t> b) {
    std::lock_guard lock(writesMutex);
    writes.emplace_back(b.begin(), b.end());
    return true;
  };
};

TEST_F(TransmitterTest, RepetitionsRestartTheIncrements) {
  state->singleEntry.frameCount = "3";
  state->singleEntry.sendTimes = "2";
  state->singleEntry.timeText = "1";
  state->singleEntry.canId = "100";
  state->singleEntry.idIncrements = 1;
  Transmitter transmitter = Make(record);
  transmitter.StartSending(false);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(writes.size(), 2u);
  for (const Bytes& batch : writes) {
    ASSERT_EQ(batch.size(), 39u);
    EXPECT_EQ(batch[4], 0x00);
    EXPECT_EQ(batch[13 + 4], 0x01);
    EXPECT_EQ(batch[26 + 4], 0x02);
  }
  EXPECT_EQ(log.RowCount(), 6u);
  std::string text;
  log.RowText(5, Column::Direction, text);
  EXPECT_EQ(text, "Send");
  EXPECT_TRUE(ended);
  EXPECT_FALSE(linkLost);
}

TEST_F(TransmitterTest, LargeCountsGoOutInBatchesOfAHundred) {
  state->singleEntry.frameCount = "250";
  Transmitter transmitter = Make(record);
  transmitter.StartSending(false);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].size(), 1300u);
  EXPECT_EQ(writes[2].size(), 50u * 13);
  EXPECT_EQ(log.RowCount(), 250u);
}

TEST_F(TransmitterTest, ZeroSendingTimesSendsNothing) {
  state->singleEntry.sendTimes = "0";
  Transmitter transmitter = Make(record);
  transmitter.StartSending(false);
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(writes.empty());
  EXPECT_GE(table.refreshes.load(), 1);
}

TEST_F(TransmitterTest, StopDuringALongWait) {
  state->singleEntry.sendTimes = "5";
  state->singleEntry.timeText = "60000";
  Transmitter transmitter = Make(record);
  transmitter.StartSending(false);
  for (int i = 0; i < 200 && WriteCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  const auto start = std::chrono::steady_clock::now();
  transmitter.RequestStop();
  ASSERT_TRUE(WaitDone());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(log.RowCount(), 1u);  // the batch already written stays recorded
}

TEST_F(TransmitterTest, AFailedWriteIsNotRecordedAndEndsTheSending) {
  state->singleEntry.sendTimes = "10";
  state->singleEntry.timeText = "1";
  int calls = 0;
  Transmitter transmitter = Make([&](std::span<const std::uint8_t>) { return ++calls < 3; });
  transmitter.StartSending(false);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(log.RowCount(), 2u);
  EXPECT_TRUE(linkLost);
}

TEST_F(TransmitterTest, ListSentTimesAndAListEmptiedMeanwhile) {
  FrameRow a = DefaultSendEntry(), b = DefaultSendEntry();
  b.canId = "2";
  state->sendingList = {a, b};
  state->listSendingTimes = "3";
  Transmitter transmitter = Make(record);
  transmitter.StartSending(true);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(writes.size(), 6u);

  writes.clear();
  state->listSendingTimes = "1";
  state->sendingList = std::vector<FrameRow>(3, DefaultSendEntry());
  for (auto& e : state->sendingList) e.timeText = "100";
  Transmitter second = Make([&](std::span<const std::uint8_t> bytes) {
    record(bytes);
    std::lock_guard lock(state->listMutex);
    state->sendingList.clear();  // the user deletes everything while it is sent
    return true;
  });
  second.StartSending(true);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(writes.size(), 1u);
}

TEST(SendingListFile, ExamplesByteExact) {
  const Bytes one = EncodeSendingList(100, {DefaultSendEntry()}, "1");
  ASSERT_EQ(one.size(), 89u);
  EXPECT_EQ(Bytes(one.begin(), one.begin() + 9), (Bytes{0x64, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(one[9], 6);
  EXPECT_EQ(std::string(one.begin() + 10, one.begin() + 16), "Normal");
  EXPECT_EQ(Bytes(one.end() - 17, one.end()),
            (Bytes{1, '1', 0, 0, 0, 0, 0, 0, 0, 0, 1, '1', 2, '1', '0', 1, '1'}));
  EXPECT_EQ(EncodeSendingList(100, {}, "1"), (Bytes{0x64, 0, 0, 0, 0, 0, 0, 0, 1, '1'}));

  FrameRow named = DefaultSendEntry();
  named.name = std::string(300, 'n');
  const Bytes long_ = EncodeSendingList(7, {named}, "1");
  EXPECT_EQ(Bytes(long_.begin() + 8, long_.begin() + 11), (Bytes{0xFF, 0x2C, 0x01}));
  const SendingListFile back = DecodeSendingList(long_);
  EXPECT_EQ(back.header, 7);
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0], named);
  EXPECT_EQ(back.listSendingTimes, "1");
}

TEST(SendingListFile, PartialFilesAndOddValues) {
  FrameRow flagged = DefaultSendEntry();
  Bytes bytes = EncodeSendingList(100, {flagged, flagged}, "4");
  bytes[4] = 3;  // the count says 3, the file holds 2
  SendingListFile file = DecodeSendingList(bytes);
  EXPECT_EQ(file.entries.size(), 2u);
  EXPECT_EQ(file.listSendingTimes, std::nullopt);  // the 3rd entry swallowed it, incomplete
  bytes.resize(bytes.size() - 20);
  EXPECT_EQ(DecodeSendingList(bytes).entries.size(), 1u);
  // A huge count in a tiny file allocates nothing up front.
  EXPECT_TRUE(DecodeSendingList(Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}).entries.empty());
  // A flag stored as 2 counts as set; a UTF-16 string is read into the 8-bit set.
  Bytes wide = EncodeSendingList(100, {}, "");
  wide.resize(8);
  wide.insert(wide.end(), {0xFF, 0xFE, 0xFF, 2, '4', 0, '2', 0});
  EXPECT_EQ(DecodeSendingList(wide).listSendingTimes, "42");
}

TEST(SendingListFile, WriteAndReadBack) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "list.chg").string();
  FrameRow entry = DefaultSendEntry();
  entry.idIncrements = 1;
  ASSERT_TRUE(WriteSendingList(path, 9, {entry}, "2").ok);
  SendingListFile file;
  ASSERT_TRUE(ReadSendingList(path, file));
  EXPECT_EQ(file.header, 9);
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].idIncrements, 1);
  EXPECT_FALSE(WriteSendingList("/nonexistent-folder/x.chg", 9, {}, "1").ok);
}

}  // namespace
}  // namespace tarv
