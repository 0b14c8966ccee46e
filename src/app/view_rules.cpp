/*
 * Decides, from plain values and without touching a widget, which commands are enabled, how sizes
 * follow the display scale, where navigation moves the selection and which typed or stored
 * settings count. The functions keep no state, so callers pass in the current situation and apply
 * the result themselves.
 */
#include "app/view_rules.h"

#include <algorithm>

#include "core/text_rules.h"

namespace tarv::app {

bool CommandEnabled(int command, const CommandState& s) {
  switch (command) {
    case CmdOpen:
    case CmdSave:
    case CmdStartCapturing: return !s.capturing;
    case CmdStopCapturing: return s.linkUp;
    case CmdReset: return s.tableRows > 0 && !s.capturing;
    case CmdDetailedTime: return !s.detailedTime;
    case CmdIntervalTime: return s.detailedTime;
    case CmdSend: return s.sendEnabled;
    default: return true;
  }
}

// The mean is cut to a whole number and only full steps of 24 dpi count. At 72 dpi k is -1, giving
// 0.75, which the lower bound raises to 1.0.
double DisplayScaleFor(double dpiX, double dpiY) {
  const int m = static_cast<int>((dpiX + dpiY) / 2);
  const int k = (m - 96) / 24;
  return std::max(1.0, 1 + 0.25 * k);
}

ToolbarGeometry ToolbarGeometryFor(double scale) {
  if (scale < 1.25) return {50, 32};
  // The exact comparison works for scales from DisplayScaleFor, since multiples of 0.25 are exact
  // in binary floating point.
  if (scale == 1.25) return {40, 16};
  return {50, 16};
}

int ZoomedFontSize(int command, int size) {
  switch (command) {
    case CmdZoomIn: return size + 50;
    case CmdZoomOut:
      // Smaller than 8 points is no longer readable.
      if (size <= kSmallestFontSize) return size;
      // Steps are 50 above 100 and 10 from there down: 150 becomes 100, 100 becomes 90, and 110
      // would become 60 but stops at 80.
      return std::max(kSmallestFontSize, size > 100 ? size - 50 : size - 10);
    case CmdFullView: return 100;
    default: return size;
  }
}

Jump NavigationJump(int command, int n, std::optional<int> lowest, std::optional<int> highest,
                    std::string_view entered) {
  Jump jump;
  if (command == CmdFirstFrame) jump.followSuspended = true;
  if (command == CmdLastFrame) jump.followSuspended = false;
  // With no rows there is no target, but First and Last Frame have already set the follow state.
  if (n <= 0) return jump;
  switch (command) {
    case CmdNextFrame: jump.target = highest ? std::min(*highest + 1, n - 1) : 0; break;
    case CmdPreviousFrame:
      jump.followSuspended = true;
      jump.target = lowest ? std::max(*lowest - 1, 0) : 0;
      break;
    case CmdFirstFrame: jump.target = 0; break;
    case CmdLastFrame: jump.target = n - 1; break;
    case CmdSpecifiedFrame:
      jump.followSuspended = true;
      jump.target = std::clamp(DecimalValue32(entered), 0, n - 1);
      break;
    default: break;
  }
  return jump;
}

bool LineLimitAccepted(std::string_view text) {
  const std::int64_t v = DecimalValue(text);
  return v >= 100000 && v <= 1000000;
}

bool WizardShown(std::string_view value) { return value.substr(0, 9) == "false"; }

WizardLayout WizardLayoutFor(double f) {
  return {static_cast<int>(706 - 14 * f), static_cast<int>(720 - 188 * f),
          static_cast<int>(696 - 24 * f), static_cast<int>(236 * f)};
}

int ScaledWidth(int baseWidth, double scale) { return static_cast<int>(baseWidth * scale); }

}  // namespace tarv::app
