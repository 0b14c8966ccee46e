// Tarv's toolbar images, drawn in code so they stay crisp at 16 and 32 pixels.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace tarv::app {

// The image strip order: 32828, 32773, 32774, 32792, 57601, 57603, find, 32810, 32812,
// 32818, 32814, 32816, 32823, 32825, 32826, 32801, 32802, 32803.
inline constexpr int kToolbarImageCount = 18;

QPixmap ToolbarImage(int index, int size);
// The image of a command, or a null icon when the toolbar has none for it.
QIcon CommandIcon(int command, int size);
// The images of the buttons that show the docks.
enum class DockKind { FramesById, BusStatistics };
QIcon DockIcon(DockKind kind, int size);
// The application's icon (the same drawing as data/linux/tarv.svg) at one size.
QImage ApplicationImage(int size);
QIcon ApplicationIcon();

}  // namespace tarv::app
