/*
 * Checks how 13-byte gateway records turn into CAN frames and back, and how byte streams and
 * datagrams are cut into such records or into 17-byte ones with a 4-byte stamp in front. The
 * decoders read from the start of a record, so cutting has to come first. A RecordCutter holds an
 * unfinished tail between Feed calls, whereas CutDatagram takes each datagram alone.
 */
#include "link/gateway_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tarv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first byte has the extended flag in 0x80, the remote flag in 0x40 and the length in its low
// four bits; the identifier follows, highest byte first, and is masked to 29 or 11 bits. In 0x3F
// the bits 0x30 are ignored and the length stays 15, not cut to 8.
TEST(GatewayFrame, Decode) {
  const struct {
    Bytes record;
    CanFrame frame;
  } cases[] = {
      {{0x02, 0x00, 0x00, 0x01, 0x23, 0x11, 0x22, 0, 0, 0, 0, 0, 0},
       {0x123, false, false, 2, {0x11, 0x22}}},
      {{0x88, 0x18, 0xFF, 0x50, 0xE5, 1, 2, 3, 4, 5, 6, 7, 8},
       {0x18FF50E5, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}}},
      {{0x42, 0xFF, 0xFF, 0x07, 0xFF, 9, 9, 9, 9, 9, 9, 9, 9},
       {0x7FF, false, true, 2, {9, 9, 9, 9, 9, 9, 9, 9}}},
      {{0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, {0x1FFFFFFF, true, false, 0, {}}},
      {{0x3F, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, {0x7FF, false, false, 15, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeGatewayFrame(c.record.data()), c.frame);
}

TEST(GatewayFrame, StampedRecord) {
  const Bytes record = {0x00, 0x00, 0x03, 0xE8, 0x02, 0, 0, 0x01, 0x23,
                        0x11, 0x22, 0,    0,    0,    0, 0, 0};
  EXPECT_EQ(DecodeTimeStamp(record.data()), 1000u);
  EXPECT_EQ(DecodeGatewayFrame(record.data() + 4).id, 0x123u);
  // The length of the span decides the layout: 17 bytes give a stamp, 13 give none.
  const ReceivedRecord stamped = DecodeReceivedRecord(record);
  EXPECT_EQ(stamped.gatewayStampMs, 1000u);
  EXPECT_EQ(stamped.frame.id, 0x123u);
  const ReceivedRecord plain = DecodeReceivedRecord(std::span(record).subspan(4));
  EXPECT_FALSE(plain.gatewayStampMs);
  EXPECT_EQ(plain.frame, stamped.frame);
}

TEST(GatewayFrame, EncodeWritesIdentifierUnmasked) {
  const CanFrame frame{0xFFFFFFFF, true, true, 3, {0xAA, 0xBB, 0xCC}};
  const auto bytes = EncodeGatewayFrame(frame);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 13>{0xC3, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(DecodeGatewayFrame(bytes.data()).id, 0x1FFFFFFFu);
}

// Any split of a stream into reads yields the same records as one whole read.
TEST(RecordCutter, SplitReadsKeepTrueBoundaries) {
  for (std::size_t size : {kGatewayFrameSize, kStampedFrameSize}) {
    Bytes stream(size * 200);
    // Size times 7 is odd, so the 200 records start with 200 different byte values and a lost or
    // shifted record shows.
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 7);
    std::mt19937 rng(static_cast<unsigned>(size));
    for (int trial = 0; trial < 50; ++trial) {
      RecordCutter cutter(size);
      std::vector<Bytes> records;
      std::size_t at = 0;
      while (at < stream.size()) {
        // Reads of 0 to 39 bytes: empty ones, pieces of a record and several records at once.
        const std::size_t n = std::min<std::size_t>(rng() % 40, stream.size() - at);
        cutter.Feed({stream.data() + at, n},
                    [&](const std::uint8_t* r) { records.emplace_back(r, r + size); });
        at += n;
      }
      ASSERT_EQ(records.size(), 200u);
      ASSERT_EQ(cutter.Pending(), 0u);
      for (std::size_t k = 0; k < records.size(); ++k) {
        ASSERT_EQ(records[k], Bytes(stream.begin() + k * size, stream.begin() + (k + 1) * size));
      }
    }
  }
}

TEST(RecordCutter, FullReadEndsOnBoundary) {
  Bytes read(kTcpReadSize, 1);
  for (std::size_t size : {kGatewayFrameSize, kStampedFrameSize}) {
    RecordCutter cutter(size);
    int count = 0;
    cutter.Feed(read, [&](const std::uint8_t*) { ++count; });
    // Both sizes divide a full read of 1105 bytes: 13 * 85 and 17 * 65.
    EXPECT_EQ(count, size == 13 ? 85 : 65);
    EXPECT_EQ(cutter.Pending(), 0u);
  }
}

TEST(CutDatagram, Rules) {
  const auto count = [](const Bytes& d, std::size_t size) {
    return CutDatagram(d, size, [](const std::uint8_t*) {});
  };
  Bytes thirty(30, 0x11);
  EXPECT_EQ(count(thirty, 13), 2u);  // the last 4 bytes are dropped
  EXPECT_EQ(count(Bytes(12, 1), 13), 0u);
  Bytes zeroPrefixed(17 + 26, 0x11);
  std::fill_n(zeroPrefixed.begin(), 17, 0);
  // The first 17 bytes are tested whatever the record size; all zero there discards the data
  // behind them too.
  EXPECT_EQ(count(zeroPrefixed, 13), 0u);
  EXPECT_EQ(count(zeroPrefixed, 17), 0u);
  // Datagrams of zeros shorter than 17 bytes are skipped as well: the check reads a buffer
  // cleared after every datagram.
  for (std::size_t n : {13u, 14u, 16u}) EXPECT_EQ(count(Bytes(n, 0), 13), 0u) << n;
  Bytes zeroFrameThenOne(26, 0);
  // Byte 16 is the last one the zero check looks at. Setting it keeps the datagram, and the
  // all-zero first record then counts as well.
  zeroFrameThenOne[16] = 1;
  EXPECT_EQ(count(zeroFrameThenOne, 13), 2u);
  Bytes stamped(34, 0x22);
  EXPECT_EQ(count(stamped, 17), 2u);
}

}  // namespace
}  // namespace tarv
