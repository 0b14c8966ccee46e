/*
 * Checks how typed text becomes a frame to send, by two routes with different rules. Command-line
 * arguments go through the identifier and data parsers into a FrameRow, and two of the accepted
 * rows are followed through SendPlan and EncodeGatewayFrame to the bytes of the record. Dialog
 * fields are only judged acceptable or not, more loosely, because their digits are checked when
 * the frame is sent.
 */
#include "send/send_arguments.h"

#include <gtest/gtest.h>

#include "link/gateway_frame.h"
#include "send/transmission.h"

namespace tarv {
namespace {

TEST(SendArguments, IdentifiersAndDataBytes) {
  // Identifiers are hexadecimal, with or without 0x, and the limit follows the type: 7FF for
  // standard, 1FFFFFFF for extended. A sign or a leading blank is refused, not skipped.
  const struct {
    const char* text;
    bool extended;
    std::optional<std::uint32_t> id;
  } ids[] = {{"7FF", false, 0x7FF},
             {"800", false, std::nullopt},
             {"0x1ab", false, 0x1AB},
             {"0", false, 0},
             {"ZZZ", false, std::nullopt},
             {"", false, std::nullopt},
             {"1FFFFFFF", true, 0x1FFFFFFF},
             {"20000000", true, std::nullopt},
             {"123456789", true, std::nullopt},
             {"-1", false, std::nullopt},
             {" 1", false, std::nullopt}};
  for (const auto& c : ids) {
    std::string error;
    EXPECT_EQ(ParseIdentifier(c.text, c.extended, error), c.id) << c.text;
    // The error is filled exactly when no identifier comes back, which is why each case starts
    // with a fresh string.
    EXPECT_EQ(error.empty(), c.id.has_value()) << c.text;
  }
  // Any run of blanks or tabs separates bytes, and one digit is a whole byte, so "a" gives 0A.
  // Three digits in a row or a ninth byte refuse the whole text; an empty text is valid and gives
  // no bytes.
  const struct {
    const char* text;
    std::optional<std::vector<std::uint8_t>> bytes;
  } data[] = {{"11 22 33", std::vector<std::uint8_t>{0x11, 0x22, 0x33}},
              {"", std::vector<std::uint8_t>{}},
              {" a  0F\t7 ", std::vector<std::uint8_t>{0x0A, 0x0F, 0x07}},
              {"GG HH", std::nullopt},
              {"112", std::nullopt},
              {"1 2 3 4 5 6 7 8 9", std::nullopt}};
  for (const auto& c : data) {
    std::string error;
    EXPECT_EQ(ParseDataBytes(c.text, error), c.bytes) << c.text;
  }
  // The text is filled up with 00 to eight bytes, whatever number was given.
  EXPECT_EQ(DataText({0x11, 0xA}), "11 0A 00 00 00 00 00 00");
}

// Every argument is checked; the error names the argument, and a good set gives the record
// the user meant.
TEST(SendArguments, EntryFromArguments) {
  // Each call starts from the default entry, so an argument left out does not carry over from an
  // earlier case.
  const auto entry = [](SendArguments a, std::string& error) {
    FrameRow e = DefaultSendEntry();
    return EntryFromArguments(a, e, error) ? std::optional<FrameRow>(e) : std::nullopt;
  };
  const struct {
    SendArguments args;
    const char* errorStart;  // empty: accepted
  } cases[] = {
      {{.id = "800"}, "--id: 800 is above 7FF"},
      {{.id = "ZZZ"}, "--id: \"ZZZ\" is not"},
      {{.id = "1", .length = "-1"}, "--length"},
      {{.id = "1", .length = "16"}, "--length"},
      {{.id = "1", .data = "GG HH"}, "--data"},
      {{.id = "1", .frames = "0"}, "--frames"},
      {{.id = "1", .frames = "101"}, "--frames"},
      {{.id = "1", .times = "-5"}, "--times"},
      {{.id = "1", .times = "0"}, "--times"},
      {{.id = "1", .interval = "x"}, "--interval"},
      {{.id = "18FF50E5", .extended = true, .remote = true, .length = "0"}, ""},
      {{.id = "7FF", .frames = "100", .times = "3", .interval = "0"}, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto e = entry(c.args, error);
    if (*c.errorStart == '\0') {
      EXPECT_TRUE(e.has_value()) << error;
    } else {
      EXPECT_FALSE(e.has_value()) << c.errorStart;
      // Only the start is compared: it must name the argument at fault, while the rest of the
      // wording is free to change.
      EXPECT_TRUE(error.starts_with(c.errorStart)) << error;
    }
  }
  std::string error;
  auto remote = entry({.id = "18FF50E5", .extended = true, .remote = true, .length = "0"}, error);
  ASSERT_TRUE(remote);
  std::uint8_t record[13];
  EncodeGatewayFrame(SendPlan::From(*remote).FrameAt(0), record);
  // 0xC0 is the extended bit 0x80 plus the remote bit 0x40 with length 0; the identifier follows,
  // highest byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(record, record + 5),
            (std::vector<std::uint8_t>{0xC0, 0x18, 0xFF, 0x50, 0xE5}));
  // Data without a length sends the bytes given.
  auto two = entry({.id = "123", .data = "11 22"}, error);
  ASSERT_TRUE(two);
  EncodeGatewayFrame(SendPlan::From(*two).FrameAt(0), record);
  // The first byte gives length 2, not the default entry's 8, and the byte after 11 22 is 00, so
  // nothing of the default data shows through.
  EXPECT_EQ(std::vector<std::uint8_t>(record, record + 8),
            (std::vector<std::uint8_t>{0x02, 0, 0, 0x01, 0x23, 0x11, 0x22, 0}));
}

// A full data text is eight pairs and seven blanks, 8 x 2 + 7 = 23 characters, and each position
// is judged by whether a blank belongs there.
TEST(DialogFieldRules, DataTextAndRanges) {
  const struct {
    const char* text;
    bool accepted;
  } data[] = {
      {"11 22 33 44 55 66 77 88", true},
      {"11 22 33 44 55 66 77 88 99", true},  // only the first 23 characters are ruled
      {"GG HH II JJ KK LL MM NN", true},     // the digits are checked when sent
      {"11 22 33 44 55 66 77 8", false},     // too short
      {"11 22 33 44 55 66 77  8", false},    // a blank where a digit goes
      {"11,22 33 44 55 66 77 88", false},    // no blank where one goes
      {"", false},
  };
  for (const auto& c : data) EXPECT_EQ(DataTextAccepted(c.text), c.accepted) << c.text;

  // The dialog refuses an interval of 0, which EntryFromArguments accepts. A number too long for
  // any integer type still passes as an interval.
  const struct {
    const char* text;
    FieldRange range;
    bool accepted;
  } numbers[] = {
      {"1", kFrameCountRange, true},    {"100", kFrameCountRange, true},
      {"0", kFrameCountRange, false},   {"101", kFrameCountRange, false},
      {" 50x", kFrameCountRange, true},  // read by its leading digits
      {"", kFrameCountRange, false},    {"1", kIntervalRange, true},
      {"0", kIntervalRange, false},     {"99999999999999999999", kIntervalRange, true},
      {"-5", kIntervalRange, false},
  };
  for (const auto& c : numbers) {
    EXPECT_EQ(FieldValueAccepted(c.text, c.range), c.accepted) << c.text << " in " << c.range.high;
  }
}

}  // namespace
}  // namespace tarv
