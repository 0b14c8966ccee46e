#include "resources/string_table.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(StringTable, TextsByNumber) {
  EXPECT_EQ(StringText(Str::Receive), "Receive");
  EXPECT_EQ(StringText(Str::Send), "Send");
  EXPECT_EQ(StringText(61221), "Fail to open the file!\n");
  EXPECT_EQ(StringText(61226), "                Software Version:");
  EXPECT_EQ(StringText(61276),
            "Please fill in again if the data format is wrong. \r\nFormat: "
            "\"01 02 03 04 05 06 07 08\"");
  EXPECT_EQ(StringText(32773), "Start capturing the received CAN frame\nStart Capturing");
  EXPECT_EQ(StringText(57345), "Ready");
  EXPECT_EQ(StringText(104), "The Windows socket failed to initialize.");
}

TEST(StringTable, UnknownNumberIsEmpty) {
  EXPECT_TRUE(StringText(0).empty());
  EXPECT_TRUE(StringText(61248).empty());
  EXPECT_TRUE(StringText(99999).empty());
}

TEST(StringTable, EveryCommandHasPromptAndTooltip) {
  for (int id : {32773, 32774, 32776, 32792, 32794, 32795, 32799, 32801, 32802, 32803, 32805,
                 32810, 32812, 32814, 32816, 32818, 32823, 32825, 32826, 32828, 57601, 57603,
                 57664, 57665}) {
    const std::string_view text = StringText(id);
    EXPECT_NE(text.find('\n'), std::string_view::npos) << id;
  }
}

}  // namespace
}  // namespace tarv
