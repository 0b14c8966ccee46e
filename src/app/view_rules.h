// The rules of the main window and its dialogs, free of Qt so each can be tested alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::app {

// Command numbers: each is also the objectName of its action.
enum Command : int {
  CmdStartCapturing = 32773,
  CmdStopCapturing = 32774,
  CmdFindFrame = 32776,
  CmdReset = 32792,
  CmdMaximumLines = 32794,
  CmdHelpCenter = 32795,
  CmdSearchDevice = 32799,
  CmdDetailedTime = 32801,
  CmdIntervalTime = 32802,
  CmdSend = 32803,
  CmdIpSearch = 32805,
  CmdPreviousFrame = 32810,
  CmdNextFrame = 32812,
  CmdFirstFrame = 32814,
  CmdLastFrame = 32816,
  CmdSpecifiedFrame = 32818,
  CmdZoomIn = 32823,
  CmdZoomOut = 32825,
  CmdFullView = 32826,
  CmdChangeBaudRate = 32828,
  CmdOpen = 57601,
  CmdSave = 57603,
  CmdAbout = 57664,
  CmdExit = 57665,
  CmdToolBar = 59392,
  CmdStatusBar = 59393,
};

// What the enable rules look at.
struct CommandState {
  bool capturing = false;  // from the moment Start Capturing begins (the device search included)
  bool sendEnabled = false;
  bool detailedTime = false;
  std::uint32_t tableRows = 0;
  bool linkUp = false;  // the capture's link is open
};

// Whether a command is enabled. Commands whose features Tarv does not have yet stay disabled.
bool CommandEnabled(int command, const CommandState& state);

// 96 dpi -> 1.0, 120 -> 1.25, 144 -> 1.5, 192 -> 2.0; 110 -> 1.0.
double DisplayScaleFor(double dpiX, double dpiY);

struct ToolbarGeometry {
  int button;  // square button side, pixels
  int image;   // square image side: 32 or 16
};
ToolbarGeometry ToolbarGeometryFor(double displayScale);

// The table's font size in tenths of a point after a zoom command; Zoom Out stops at 8 points.
inline constexpr int kSmallestFontSize = 80;
int ZoomedFontSize(int command, int fontSize);

// The navigation commands: where the selection goes, and what becomes of following the newest
// row. `lowest`/`highest` are the selected rows (none: nullopt); `entered` the number typed for
// Specified Frame.
struct Jump {
  std::optional<int> target;            // nullopt: the selection stays as it is
  std::optional<bool> followSuspended;  // nullopt: unchanged
};
Jump NavigationJump(int command, int rows, std::optional<int> lowest, std::optional<int> highest,
                    std::string_view entered = {});

// Option dialog: the line limit typed is taken when its value lies in 100,000 .. 1,000,000.
bool LineLimitAccepted(std::string_view text);

// Start-up wizard: the value of ITEMSTR/Wizerd that shows it, and its layout.
bool WizardShown(std::string_view value);
struct WizardLayout {
  int buttonsY;
  int checkX, checkY, checkWidth;
};
WizardLayout WizardLayoutFor(double displayScale);

// Width of a table column at a display scale, truncated to whole pixels.
int ScaledWidth(int baseWidth, double displayScale);

}  // namespace tarv::app
