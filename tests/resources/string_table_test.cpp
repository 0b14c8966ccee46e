/*
 * Checks that each id in kNamedTexts has a text, that numbers without one give an empty text
 * instead of failing, and that each listed command's text holds the newline that parts its prompt
 * from its tooltip.
 */
#include "resources/string_table.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(StringTable, EveryNamedTextHasItsText) {
  for (Str id : kNamedTexts) EXPECT_FALSE(StringText(id).empty()) << static_cast<int>(id);
}

TEST(StringTable, UnknownNumberIsEmpty) {
  EXPECT_TRUE(StringText(0).empty());
  EXPECT_TRUE(StringText(61248).empty());
  EXPECT_TRUE(StringText(99999).empty());
}

TEST(StringTable, EveryCommandHasPromptAndTooltip) {
  for (int id :
       {32773, 32774, 32776, 32792, 32794, 32795, 32799, 32801, 32802, 32803, 32805, 32810,
        32812, 32814, 32816, 32818, 32823, 32825, 32826, 32828, 57601, 57603, 57664, 57665}) {
    const std::string_view text = StringText(id);
    EXPECT_NE(text.find('\n'), std::string_view::npos) << id;
  }
}

}  // namespace
}  // namespace tarv
