/*
 * Checks sending from the entry's text fields to the bytes handed to the link. SendPlan turns an
 * entry into numbered frames, each encoded as a 13-byte record. A Transmitter reads the entry or
 * list from a shared TransmissionState, and its worker passes batches of records to a write
 * function, records in the log what that function says went out, and reports the end through a
 * callback. The tests replace the write function to capture batches, cut them short or change the
 * list midway, and wait for the worker before they judge the results.
 */
#include "send/transmission.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "link/gateway_frame.h"
#include "send/sending_list_file.h"
#include "support/sending_parts.h"

namespace tarv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Gives the record of the entry's frame number k, counted from 0; k is what the increments are
// multiplied by.
Bytes Record(const FrameRow& entry, std::uint32_t k) {
  Bytes out(13);
  EncodeGatewayFrame(SendPlan::From(entry).FrameAt(k), out.data());
  return out;
}

// Skips the byte of flags and length and the four identifier bytes, which leaves the eight data
// bytes.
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

  // The data counts up as one big number whose last byte is lowest: 77 FF plus 2 gives 78 01, the
  // carry moving one byte to the left.
  FrameRow carry = defaults;
  carry.data = "11 22 33 44 55 66 77 FF";
  carry.dataIncrements = 1;
  EXPECT_EQ(DataOf(carry, 2), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x78, 0x01}));

  // The increment goes to the last of the eight bytes even when the length is 2: frame 5 has 05
  // there, outside the two bytes the length covers.
  FrameRow shortData = defaults;
  shortData.dataLength = "2";
  shortData.data = "11 22";
  shortData.dataIncrements = 1;
  EXPECT_EQ(DataOf(shortData, 5), (Bytes{0x11, 0x22, 0, 0, 0, 0, 0, 0x05}));
  shortData.dataLength = "8";  // a data text shorter than its length: the rest is 00
  EXPECT_EQ(DataOf(shortData, 0), (Bytes{0x11, 0x22, 0, 0, 0, 0, 0, 0}));

  // 7FF + 1 becomes 800 in the record, although a standard identifier ends at 7FF; it does not
  // wrap to 0.
  FrameRow idUp = defaults;
  idUp.canId = "7FF";
  idUp.idIncrements = 1;
  const Bytes second = Record(idUp, 1);
  EXPECT_EQ(Bytes(second.begin() + 1, second.begin() + 5), (Bytes{0, 0, 0x08, 0x00}));  // unmasked
}

// The state is shared with the worker thread. The writes are guarded by a mutex because the worker
// adds to them; tests read them without it only after WaitDone.
class TransmitterTest : public ::testing::Test, protected test::SendingParts {
 protected:
  Transmitter Make(Transmitter::Write write) {
    // Cleared for each transmitter, or WaitDone could take an earlier sending's end for this
    // one's.
    ended = false;
    return Transmitter(state, std::move(write), recorder, table, [this](SendingEnd e) {
      // The reason is stored before the flag, so whoever sees ended set also finds the right end.
      end = e;
      ended = true;
    });
  }
  std::size_t WriteCount() {
    std::lock_guard lock(writesMutex);
    return writes.size();
  }
  // The worker's last act is to tell how the sending ended; the state says it is done before.
  bool WaitDone() {
    // Up to 5 s for the worker's state, then up to 500 x 10 ms = 5 s more for the callback that
    // follows it.
    if (!state->WaitForWorker(5s)) return false;
    for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(10ms);
    return ended.load();
  }

  std::shared_ptr<TransmissionState> state = std::make_shared<TransmissionState>();
  std::mutex writesMutex;
  std::vector<Bytes> writes;
  // Returning the full size tells the transmitter that everything went out; anything less ends the
  // sending.
  Transmitter::Write record = [this](std::span<const std::uint8_t> b) {
    std::lock_guard lock(writesMutex);
    writes.emplace_back(b.begin(), b.end());
    return b.size();
  };
};

TEST_F(TransmitterTest, RepetitionsRestartTheIncrements) {
  state->EditEntry([](FrameRow& e) { e.frameCount = "3"; });
  state->EditEntry([](FrameRow& e) { e.sendTimes = "2"; });
  state->EditEntry([](FrameRow& e) { e.timeText = "1"; });
  state->EditEntry([](FrameRow& e) { e.canId = "100"; });
  state->EditEntry([](FrameRow& e) { e.idIncrements = 1; });
  Transmitter transmitter = Make(record);
  transmitter.StartSending(false);
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(writes.size(), 2u);
  // Three records of 13 bytes make 39. Offsets 4, 17 and 30 hold the lowest identifier byte of
  // each, and both batches run 00, 01, 02: the second repetition does not go on at 03.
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
  EXPECT_EQ(end.load(), SendingEnd::Done);
}

TEST_F(TransmitterTest, LargeCountsGoOutInBatchesOfAHundred) {
  state->EditEntry([](FrameRow& e) { e.frameCount = "250"; });
  Transmitter transmitter = Make(record);
  transmitter.StartSending(false);
  ASSERT_TRUE(WaitDone());
  // 250 frames go out as 100, 100 and 50.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].size(), 1300u);
  EXPECT_EQ(writes[2].size(), 50u * 13);
  EXPECT_EQ(log.RowCount(), 250u);
}

TEST_F(TransmitterTest, ZeroSendingTimesSendsNothing) {
  state->EditEntry([](FrameRow& e) { e.sendTimes = "0"; });
  Transmitter transmitter = Make(record);
  transmitter.StartSending(false);
  // With nothing to send, the worker still has to finish and report its end, or this wait fails.
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(writes.empty());
  EXPECT_GE(table.refreshes.load(), 1);
}

TEST_F(TransmitterTest, StopDuringALongWait) {
  state->EditEntry([](FrameRow& e) { e.sendTimes = "5"; });
  state->EditEntry([](FrameRow& e) { e.timeText = "60000"; });
  Transmitter transmitter = Make(record);
  transmitter.StartSending(false);
  // Stops only once the first batch is out, so the request meets the wait before the second of
  // five repetitions.
  for (int i = 0; i < 200 && WriteCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  const auto start = std::chrono::steady_clock::now();
  transmitter.RequestStop();
  ASSERT_TRUE(WaitDone());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(log.RowCount(), 1u);  // the batch already written stays recorded
}

// Exactly the whole records a write got out are recorded; a write that stops inside a record
// ends the sending as a cut (the link was closed), one that stops at a boundary as a loss.
TEST_F(TransmitterTest, AFailedWriteRecordsExactlyTheRecordsThatLeft) {
  // The first two writes go out whole and give 6 rows. Of the third, 13 bytes are one record more,
  // 7 rows; 20 are one record and 7 bytes, still 7 rows but a cut; 38 are two records and 12
  // bytes, 8 rows and a cut.
  const struct {
    std::size_t writtenOfThird;  // bytes the third write gets out of its 39
    std::uint32_t rows;
    SendingEnd end;
  } cases[] = {{0, 6, SendingEnd::LinkLost},
               {13, 7, SendingEnd::LinkLost},
               {20, 7, SendingEnd::WriteCut},
               {38, 8, SendingEnd::WriteCut}};
  for (const auto& c : cases) {
    log.Reset();
    state->EditEntry([](FrameRow& e) { e.frameCount = "3"; });
    state->EditEntry([](FrameRow& e) { e.sendTimes = "10"; });
    state->EditEntry([](FrameRow& e) { e.timeText = "1"; });
    int calls = 0;
    Transmitter transmitter = Make(
        [&](std::span<const std::uint8_t> b) { return ++calls < 3 ? b.size() : c.writtenOfThird; });
    transmitter.StartSending(false);
    ASSERT_TRUE(WaitDone());
    // Ten repetitions were asked for, so exactly three calls show that nothing is written after
    // the failure.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(log.RowCount(), c.rows) << c.writtenOfThird;
    EXPECT_EQ(end.load(), c.end) << c.writtenOfThird;
  }
}

TEST_F(TransmitterTest, ListSentTimesAndAListEmptiedMeanwhile) {
  FrameRow a = DefaultSendEntry(), b = DefaultSendEntry();
  b.canId = "2";
  state->SetList({a, b});
  state->SetListTimes("3");
  Transmitter transmitter = Make(record);
  transmitter.StartSending(true);
  ASSERT_TRUE(WaitDone());
  // Two entries of one frame each, three times through the list, give 2 x 3 writes.
  EXPECT_EQ(writes.size(), 6u);

  writes.clear();
  state->SetListTimes("1");
  std::vector<FrameRow> three(3, DefaultSendEntry());
  for (auto& e : three) e.timeText = "100";
  state->SetList(three);
  // The list is emptied from inside the first write, so the worker finds it changed when it comes
  // to the second entry. It must end there instead of sending from the three entries it began
  // with.
  Transmitter second = Make([&](std::span<const std::uint8_t> bytes) {
    record(bytes);
    state->SetList({});  // the user deletes everything while it is sent
    return bytes.size();
  });
  second.StartSending(true);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(writes.size(), 1u);
}

}  // namespace
}  // namespace tarv
