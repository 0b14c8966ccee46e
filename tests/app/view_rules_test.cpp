/*
 * Checks the rules behind the main window as plain function calls, with no fixture or window:
 * which commands are enabled, how sizes follow the display scale and zoom, where navigation jumps,
 * and which texts are accepted as settings. Each test passes values in and compares what comes
 * back, so the tests share no state and can run in any order. The expected numbers are the rules
 * themselves; changing one changes what the program does.
 */
#include "app/view_rules.h"

#include <gtest/gtest.h>

namespace tarv::app {
namespace {

TEST(ViewRules, EnableRules) {
  const CommandState idleEmpty{};
  // Values left out at the end are value-initialised, so this differs from idleEmpty only by its 5
  // rows, which is what enables Reset.
  const CommandState idleRows{false, false, false, 5};
  const CommandState capturing{true, true, false, 5, true};
  // Start Capturing has begun (the device search runs) and the link is not up yet.
  const CommandState starting{true, false, false, 5, false};
  const CommandState detailed{false, false, true, 0};
  EXPECT_TRUE(CommandEnabled(CmdStartCapturing, idleEmpty));
  EXPECT_FALSE(CommandEnabled(CmdStartCapturing, capturing));
  EXPECT_FALSE(CommandEnabled(CmdStopCapturing, idleRows));
  EXPECT_TRUE(CommandEnabled(CmdStopCapturing, capturing));
  EXPECT_FALSE(CommandEnabled(CmdStopCapturing, starting));
  EXPECT_FALSE(CommandEnabled(CmdSend, starting));
  EXPECT_FALSE(CommandEnabled(CmdStartCapturing, starting));
  EXPECT_FALSE(CommandEnabled(CmdReset, idleEmpty));
  EXPECT_TRUE(CommandEnabled(CmdReset, idleRows));
  EXPECT_FALSE(CommandEnabled(CmdReset, capturing));
  EXPECT_FALSE(CommandEnabled(CmdSave, capturing));
  EXPECT_FALSE(CommandEnabled(CmdOpen, capturing));
  // The two time commands exclude each other: the one already in force is disabled, and the third
  // value of the state decides which that is.
  EXPECT_TRUE(CommandEnabled(CmdDetailedTime, idleEmpty));
  EXPECT_FALSE(CommandEnabled(CmdIntervalTime, idleEmpty));
  EXPECT_FALSE(CommandEnabled(CmdDetailedTime, detailed));
  EXPECT_TRUE(CommandEnabled(CmdIntervalTime, detailed));
  EXPECT_TRUE(CommandEnabled(CmdMaximumLines, capturing));
  EXPECT_TRUE(CommandEnabled(CmdNextFrame, idleEmpty));
  EXPECT_FALSE(CommandEnabled(CmdSend, idleRows));
  EXPECT_TRUE(CommandEnabled(CmdSend, capturing));
}

TEST(ViewRules, DisplayScaleAndToolbar) {
  EXPECT_EQ(DisplayScaleFor(96, 96), 1.0);
  EXPECT_EQ(DisplayScaleFor(120, 120), 1.25);
  EXPECT_EQ(DisplayScaleFor(144, 144), 1.5);
  EXPECT_EQ(DisplayScaleFor(192, 192), 2.0);
  // In-between and low resolutions are not interpolated: 110/96 would be about 1.15, yet the scale
  // stays 1.0, and 72 does not shrink it.
  EXPECT_EQ(DisplayScaleFor(110, 110), 1.0);
  EXPECT_EQ(DisplayScaleFor(72, 72), 1.0);
  EXPECT_EQ(ToolbarGeometryFor(1.0).button, 50);
  EXPECT_EQ(ToolbarGeometryFor(1.0).image, 32);
  EXPECT_EQ(ToolbarGeometryFor(1.25).button, 40);
  EXPECT_EQ(ToolbarGeometryFor(1.25).image, 16);
  EXPECT_EQ(ToolbarGeometryFor(1.5).button, 50);
  EXPECT_EQ(ToolbarGeometryFor(1.5).image, 16);
  // 90 * 1.25 is 112.5, and the half is dropped.
  EXPECT_EQ(ScaledWidth(90, 1.25), 112);
}

TEST(ViewRules, ZoomSequences) {
  int size = 100;
  std::vector<int> out;
  // Each result is fed back as the next size, so the last two steps show that 80 holds once
  // reached.
  for (int i = 0; i < 4; ++i) out.push_back(size = ZoomedFontSize(CmdZoomOut, size));
  EXPECT_EQ(out, (std::vector<int>{90, 80, 80, 80}));  // 8 points at the smallest
  EXPECT_EQ(ZoomedFontSize(CmdZoomIn, 100), 150);
  EXPECT_EQ(ZoomedFontSize(CmdZoomOut, 150), 100);
  EXPECT_EQ(ZoomedFontSize(CmdZoomIn, 80), 130);
  EXPECT_EQ(ZoomedFontSize(CmdZoomOut, 130), 80);
  // A step of 50 down from 110 would give 60; the lower limit holds it at 80.
  EXPECT_EQ(ZoomedFontSize(CmdZoomOut, 110), 80);
  EXPECT_EQ(ZoomedFontSize(CmdFullView, 350), 100);
}

TEST(ViewRules, Navigation) {
  // Rows count from 0. An empty target means no jump, and an empty follow means the setting is
  // left as it is. Next goes one past the highest row and Previous one before the lowest, both
  // kept inside the log: with 3 to 7 of 10 rows they give 8 and 2.
  const struct {
    int command, rows;
    std::optional<int> lowest, highest;
    const char* entered;
    std::optional<int> target;
    std::optional<bool> follow;
  } cases[] = {
      {CmdFirstFrame, 0, {}, {}, "", {}, true},
      {CmdLastFrame, 0, {}, {}, "", {}, false},
      {CmdPreviousFrame, 0, {}, {}, "", {}, {}},
      {CmdNextFrame, 0, {}, {}, "", {}, {}},
      {CmdNextFrame, 10, {}, {}, "", 0, {}},
      {CmdPreviousFrame, 10, {}, {}, "", 0, true},
      {CmdNextFrame, 10, 3, 7, "", 8, {}},
      {CmdPreviousFrame, 10, 3, 7, "", 2, true},
      {CmdNextFrame, 10, 9, 9, "", 9, {}},
      {CmdPreviousFrame, 10, 0, 0, "", 0, true},
      {CmdFirstFrame, 10, 5, 5, "", 0, true},
      {CmdLastFrame, 10, 5, 5, "", 9, false},
      {CmdSpecifiedFrame, 20, {}, {}, "12abc", 12, true},
      {CmdSpecifiedFrame, 20, {}, {}, "abc", 0, true},
      {CmdSpecifiedFrame, 20, {}, {}, "", 0, true},
      {CmdSpecifiedFrame, 20, {}, {}, "999", 19, true},
      {CmdSpecifiedFrame, 20, {}, {}, "-5", 0, true},
      {CmdSpecifiedFrame, 20, {}, {}, "99999999999", 19, true},
      {CmdSpecifiedFrame, 0, {}, {}, "3", {}, {}},
  };
  for (const auto& c : cases) {
    const Jump jump = NavigationJump(c.command, c.rows, c.lowest, c.highest, c.entered);
    // Empty optionals equal only empty ones, so a jump to row 0 cannot pass for no jump.
    EXPECT_EQ(jump.target, c.target) << c.command << " rows " << c.rows << " '" << c.entered << "'";
    EXPECT_EQ(jump.followSuspended, c.follow) << c.command << " rows " << c.rows;
  }
}

TEST(ViewRules, LineLimit) {
  // Both limits are included; leading blanks and trailing letters are tolerated.
  for (const char* good : {"100000", "1000000", " 200000", "150000abc"}) {
    EXPECT_TRUE(LineLimitAccepted(good)) << good;
  }
  for (const char* bad : {"99999", "1000001", "1,000,000", "", "abc", "-100000"}) {
    EXPECT_FALSE(LineLimitAccepted(bad)) << bad;
  }
}

TEST(ViewRules, Wizard) {
  EXPECT_TRUE(WizardShown("false"));
  EXPECT_FALSE(WizardShown("falsehood"));  // 9 characters read, compared whole
  // The comparison is case-sensitive, and anything other than the exact word, even an empty value,
  // keeps the wizard hidden.
  for (const char* value : {"true", "False", "FALSE", "", "no"})
    EXPECT_FALSE(WizardShown(value)) << value;
  const WizardLayout one = WizardLayoutFor(1.0), more = WizardLayoutFor(1.25);
  EXPECT_EQ(one.buttonsY, 692);
  EXPECT_EQ(one.checkX, 532);
  EXPECT_EQ(one.checkY, 672);
  // Only the width grows with the scale, 236 * 1.25 = 295; the positions move left and up instead.
  EXPECT_EQ(one.checkWidth, 236);
  EXPECT_EQ(more.buttonsY, 688);
  EXPECT_EQ(more.checkX, 485);
  EXPECT_EQ(more.checkY, 666);
  EXPECT_EQ(more.checkWidth, 295);
}

}  // namespace
}  // namespace tarv::app
