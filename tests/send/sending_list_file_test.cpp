/*
 * Checks the sending list's file format in both directions: lists are encoded to bytes and
 * compared, then decoded whole, cut short or altered. Decoding does not fail outright on a damaged
 * list: it keeps the entries it could read in full, and Complete and Damage tell what is wrong.
 * Reading and writing real files comes on top of this, with failures returned to the caller.
 */
#include "send/sending_list_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "send/transmission.h"

namespace tarv {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SendingListFile, ExamplesByteExact) {
  // The layout is a 4-byte header and a 4-byte entry count, both lowest byte first, then the
  // entries, then the list-sending times. Strings carry their length in front: the 0 at offset 8
  // is an empty one, and the 6 after it belongs to "Normal".
  const Bytes one = EncodeSendingList(100, {DefaultSendEntry()}, "1");
  ASSERT_EQ(one.size(), 89u);
  EXPECT_EQ(Bytes(one.begin(), one.begin() + 9), (Bytes{0x64, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(one[9], 6);
  EXPECT_EQ(std::string(one.begin() + 10, one.begin() + 16), "Normal");
  // The final 1, '1' is the list-sending times; what stands before it is still the entry.
  EXPECT_EQ(Bytes(one.end() - 17, one.end()),
            (Bytes{1, '1', 0, 0, 0, 0, 0, 0, 0, 0, 1, '1', 2, '1', '0', 1, '1'}));
  EXPECT_EQ(EncodeSendingList(100, {}, "1"), (Bytes{0x64, 0, 0, 0, 0, 0, 0, 0, 1, '1'}));

  FrameRow named = DefaultSendEntry();
  named.name = std::string(300, 'n');
  const Bytes long_ = EncodeSendingList(7, {named}, "1");
  // A length that does not fit in one byte is written as 0xFF and then two bytes, lowest first:
  // 300 is 0x012C, so 2C 01.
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
  // A default entry takes 89 - 8 - 2 = 79 bytes. Cutting 20 removes the 2 bytes of the times and
  // 18 of the second entry, so only the first is whole.
  bytes.resize(bytes.size() - 20);
  EXPECT_EQ(DecodeSendingList(bytes).entries.size(), 1u);
  // A huge count in a tiny file allocates nothing up front.
  EXPECT_TRUE(DecodeSendingList(Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}).entries.empty());
  // A flag stored as 2 counts as set; a UTF-16 string is read into the 8-bit set.
  Bytes wide = EncodeSendingList(100, {}, "");
  // Keeps the header and count but drops the empty string's length byte, so that the wide string
  // can take its place.
  wide.resize(8);
  // FF FE FF marks a UTF-16 string; the 2 after it counts characters, not bytes, so four bytes
  // follow.
  wide.insert(wide.end(), {0xFF, 0xFE, 0xFF, 2, '4', 0, '2', 0});
  EXPECT_EQ(DecodeSendingList(wide).listSendingTimes, "42");
}

TEST(SendingListFile, WriteAndReadBack) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "list.chg").string();
  FrameRow entry = DefaultSendEntry();
  entry.idIncrements = 1;
  ASSERT_TRUE(WriteSendingList(path, 9, {entry}, "2").ok);
  SendingListFile file;
  std::string error;
  ASSERT_TRUE(ReadSendingList(path, file, error));
  EXPECT_TRUE(file.Complete());
  EXPECT_EQ(file.header, 9);
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].idIncrements, 1);
  EXPECT_FALSE(WriteSendingList("/nonexistent-folder/x.chg", 9, {}, "1").ok);
}

// A folder, a missing file or a read error is an error with its reason, never an exception.
TEST(SendingListFile, ReadErrorsSayWhy) {
  // The reasons are the system's own error texts on Linux. /proc/self/mem can be opened but not
  // read at its start, which covers a failure after a successful open.
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {{::testing::TempDir(), "Is a directory"},
               {::testing::TempDir() + "no-such-list.chg", "No such file or directory"},
               {"/proc/self/mem", "Input/output error"}};
  for (const auto& c : cases) {
    SendingListFile file;
    std::string error;
    EXPECT_FALSE(ReadSendingList(c.path, file, error)) << c.path;
    EXPECT_EQ(error, c.reason) << c.path;
  }
}

// What a damaged file says of itself: what was read and what was not.
TEST(SendingListFile, DamageIsNamed) {
  // The whole list is 8 + 2 x 79 + 2 = 168 bytes. Cutting 30 reaches into entry 2, while cutting 2
  // takes exactly the list-sending times. A byte too many also makes the list incomplete, though
  // everything in it was read.
  const Bytes whole = EncodeSendingList(100, {DefaultSendEntry(), DefaultSendEntry()}, "1");
  Bytes countTooHigh = whole;
  countTooHigh[4] = 3;
  Bytes trailing = whole;
  trailing.push_back(0);
  const struct {
    Bytes bytes;
    bool complete;
    const char* damage;
  } cases[] = {
      {whole, true, ""},
      {Bytes(whole.begin(), whole.begin() + 2), false,
       "the file is too short to be a sending list"},
      {Bytes(whole.begin(), whole.end() - 30), false,
       "read 1 of the 2 entries it names; entry 2 and the rest are missing or damaged"},
      {countTooHigh, false,
       "read 2 of the 3 entries it names; entry 3 and the rest are missing or damaged"},
      {Bytes(whole.begin(), whole.end() - 2), false,
       "read 2 of the 2 entries it names; the list-sending times are missing"},
      {trailing, false, "read 2 of the 2 entries it names; 1 byte follows the end of the list"},
  };
  for (const auto& c : cases) {
    const SendingListFile file = DecodeSendingList(c.bytes);
    EXPECT_EQ(file.Complete(), c.complete) << c.damage;
    if (!c.complete) {
      EXPECT_EQ(file.Damage(), c.damage);
    }
  }
}

}  // namespace
}  // namespace tarv
