// The traffic docks refresh from snapshots ten times a second, and only while they are shown.
#pragma once

#include <QDockWidget>
#include <QTimer>
#include <functional>

namespace tarv::app {

inline constexpr int kDockRefreshMs = 100;

inline void RefreshWhileShown(QDockWidget* dock, QTimer& timer, std::function<void()> refresh) {
  timer.setInterval(kDockRefreshMs);
  QObject::connect(&timer, &QTimer::timeout, dock, refresh);
  QObject::connect(dock, &QDockWidget::visibilityChanged, dock, [&timer, refresh](bool visible) {
    if (!visible) return timer.stop();
    refresh();
    timer.start();
  });
}

}  // namespace tarv::app
