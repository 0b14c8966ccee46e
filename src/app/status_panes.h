// StatusPanes: the status bar's own panes beside the message pane: the link, frames per second,
// rows in the table and in backups, what was lost, and the gateway's baud rate.
//
// The counters are read from atomics four times a second at most, so the panes cost nothing
// at any frame rate; the link pane changes at once.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>

#include "core/user_side.h"

class QStatusBar;

namespace tarv::app {

class CTarviskView;

// A pane the user can click.
class ClickablePane final : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class StatusPanes final : public QObject {
  Q_OBJECT

 public:
  StatusPanes(CTarviskView& view, UserSide& user, QStatusBar& bar);

  QLabel* LinkPane() const { return link_; }
  QLabel* RatePane() const { return rate_; }
  QLabel* RowsPane() const { return rows_; }
  QLabel* BackupPane() const { return backup_; }
  QLabel* LostPane() const { return lost_; }
  QLabel* BaudPane() const { return baud_; }
  ClickablePane* FailurePane() const { return failure_; }
  // The backup failures not yet seen, as the details the failure pane shows when clicked.
  QStringList UnseenFailures() const { return failures_; }
  // Shows the details of the unseen failures and hides the pane.
  void ShowFailures();
  // Reads the counters now (the timer does this four times a second).
  void Update();

 private:
  void UpdateLink();
  void BackupFailed(const QString& text);

  CTarviskView& view_;
  UserSide& user_;
  QLabel* link_;
  QLabel* rate_;
  QLabel* rows_;
  int rowsWidth_ = 0;
  QLabel* backup_;
  QLabel* lost_;
  QLabel* baud_;
  ClickablePane* failure_;
  QStringList failures_;
  QTimer timer_;
  QElapsedTimer clock_;
  // (ms, frames received) readings of the last second, oldest first.
  std::deque<std::pair<qint64, std::uint64_t>> readings_;
};

}  // namespace tarv::app
