/*
 * Keeps the status bar's panes in step with a capture view. A timer calls Update, which reads the
 * counters and rewrites the rate, row, backup, loss and baud panes, while a change of the link
 * goes straight to UpdateLink. Failed backups gather in a list behind a red pane that stays hidden
 * until there is one; a click on it hands their texts to the user side and empties the list. All
 * of it runs on timer ticks and signals, so no pane has to be set from outside.
 */
#include "app/status_panes.h"

#include <QMouseEvent>
#include <QStatusBar>
#include <algorithm>

#include "app/elided_label.h"
#include "app/monitor_view.h"

namespace tarv::app {
namespace {

constexpr int kUpdateMs = 250;  // four times a second

QLabel* AddPane(QStatusBar& bar, const char* name, const QString& widest) {
  auto* pane = new QLabel(&bar);
  pane->setObjectName(name);
  pane->setFrameShape(QFrame::StyledPanel);
  // Room for the widest text expected, with 12 pixels to spare, keeps the neighbouring panes from
  // shifting as the digits change.
  pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(widest) + 12);
  bar.addPermanentWidget(pane);
  return pane;
}

// A pane whose text may be cut when the bar is short of room: the whole text is its tooltip.
ElidedLabel* AddShrinkingPane(QStatusBar& bar, const char* name, const QString& widest) {
  auto* pane = new ElidedLabel(&bar);
  pane->setObjectName(name);
  pane->setFrameShape(QFrame::StyledPanel);
  pane->ReserveWidthOf(widest);
  pane->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  bar.addPermanentWidget(pane);
  return pane;
}

// Red while something was lost; the pane's text says what.
void ShowCount(QLabel* pane, const QString& text, bool bad) {
  pane->setText(text);
  pane->setStyleSheet(bad ? "color: #c00000; font-weight: bold;" : QString());
}

}  // namespace

void ClickablePane::mouseReleaseEvent(QMouseEvent* event) {
  // A press that is dragged off the pane and released elsewhere is not a click, and neither is one
  // with another button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}

StatusPanes::StatusPanes(CTarviskView& view, UserSide& user, QStatusBar& bar)
    : QObject(&bar), view_(view), user_(user) {
  failure_ = new ClickablePane(&bar);
  failure_->setObjectName("backupFailurePane");
  failure_->setFrameShape(QFrame::StyledPanel);
  failure_->setStyleSheet("color: white; background: #c00000; font-weight: bold;");
  failure_->setCursor(Qt::PointingHandCursor);
  failure_->setToolTip("Click to see which backups failed and why");
  // Hidden before it joins the bar, so that it first appears with a failure. Being added first, it
  // stands to the left of the other permanent panes.
  failure_->hide();
  bar.addPermanentWidget(failure_);
  link_ = AddShrinkingPane(bar, "linkPane", "Capturing from 255.255.255.255:65535");
  rate_ = AddPane(bar, "ratePane", "999999 frames/s");
  rows_ = AddPane(bar, "rowsPane", "Rows: 1000000");
  // Update widens this pane for the longer text of a filter and needs the first width to go back
  // to.
  rowsWidth_ = rows_->minimumWidth();
  backup_ = AddPane(bar, "backupPane", "Backed up: 100000000");
  lost_ = AddShrinkingPane(bar, "lostPane", "Lost: 100000000 rows, 100000000 drops");
  baud_ = AddPane(bar, "baudPane", "Baud rate: 1000K");
  rate_->setToolTip("Frames received per second, over the last second");
  rows_->setToolTip("Rows in the table");
  backup_->setToolTip("Rows written to backup files during this run");
  lost_->setToolTip(
      "Rows lost in failed backups, datagrams the system dropped, and datagrams ignored because "
      "their first 17 bytes are zero (a keep-alive, or a frame of identifier 0 without data)");
  baud_->setToolTip("The gateway's CAN baud rate");

  connect(failure_, &ClickablePane::clicked, this, &StatusPanes::ShowFailures);
  connect(&view_, &CTarviskView::LinkStateChanged, this, &StatusPanes::UpdateLink);
  connect(&view_, &CTarviskView::FilterChanged, this, &StatusPanes::Update);
  connect(&view_, &CTarviskView::BackupFailed, this, &StatusPanes::BackupFailed);
  connect(&timer_, &QTimer::timeout, this, &StatusPanes::Update);
  // The clock must run before the first Update below, which stamps its reading with it. The two
  // direct calls fill the panes now, before any signal or tick.
  clock_.start();
  timer_.start(kUpdateMs);
  UpdateLink();
  Update();
}

// Red marks the two closings nobody asked for, by the gateway and after a cut write; the closing
// for a restart stays plain.
void StatusPanes::UpdateLink() {
  switch (view_.Link()) {
    case LinkState::Disconnected: ShowCount(link_, "Disconnected", false); break;
    case LinkState::Connecting:
      // Without a chosen gateway the device search comes first.
      ShowCount(link_,
                view_.GatewayChosen() ? "Connecting to " + view_.LinkPeer() : "Choosing a gateway",
                false);
      break;
    case LinkState::Capturing: ShowCount(link_, "Capturing from " + view_.LinkPeer(), false); break;
    case LinkState::ClosedByGateway: ShowCount(link_, "Closed by the gateway", true); break;
    case LinkState::ClosedForRestart:
      ShowCount(link_, "Closed for the gateway's restart", false);
      break;
    case LinkState::ClosedAfterWriteCut:
      ShowCount(link_, "Closed: a write was cut short", true);
      break;
  }
  // StartCapture connects on this thread: show "Connecting" before it blocks.
  link_->repaint();
}

void StatusPanes::Update() {
  const qint64 now = clock_.elapsed();
  const CaptureCounters counters = view_.Capture().Counters();
  // A count below the last reading means that the counter began again. The old readings go, since
  // the unsigned difference below would wrap to a huge rate.
  if (!readings_.empty() && counters.framesReceived < readings_.back().second) readings_.clear();
  readings_.emplace_back(now, counters.framesReceived);
  // Keep the newest reading that is a second old or more, and every one after it.
  while (readings_.size() > 2 && now - readings_[1].first >= 1000) readings_.pop_front();
  double rate = 0;
  const auto& [then, framesThen] = readings_.front();
  if (view_.Capture().Capturing() && now > then) {
    // With readings every 250 ms the front one is about a second old: 5,000 frames at 0 ms and
    // 7,000 at 1,000 ms give 2,000 * 1000 / 1000 = 2,000 frames/s. The first reading is its own
    // front, so the rate stays 0 and nothing is divided by zero.
    rate = static_cast<double>(counters.framesReceived - framesThen) * 1000.0 /
           static_cast<double>(now - then);
  }
  ShowCount(rate_, QString::number(qRound64(rate)) + " frames/s", false);
  const QString rows = QString::number(view_.Log().RowCount());
  if (view_.Filtering()) {
    const QString text =
        "Rows: " + QString::number(view_.ShownRows()) + " of " + QString::number(view_.RowsSeen());
    // "Rows: x of y" can outgrow the reserved width, so the pane grows with it but never gets
    // narrower than without a filter.
    rows_->setMinimumWidth(std::max(rowsWidth_, rows_->fontMetrics().horizontalAdvance(text) + 12));
    rows_->setToolTip("Rows the display filter shows, of the rows in the table");
    ShowCount(rows_, text, false);
  } else {
    rows_->setMinimumWidth(rowsWidth_);
    rows_->setToolTip("Rows in the table");
    ShowCount(rows_, "Rows: " + rows, false);
  }
  ShowCount(backup_, "Backed up: " + QString::number(view_.Backup().RowsWritten()), false);
  const std::uint64_t lostRows = view_.Backup().RowsLost();
  // Datagrams of 17 zero bytes are ignored as the gateway's keep-alives, but a lone frame of
  // identifier 0 without data reads the same: their count is shown once there are any.
  const QString ignored = counters.zeroDatagrams == 0
                              ? QString()
                              : ", " + QString::number(counters.zeroDatagrams) + " ignored";
  // Ignored datagrams are listed but do not turn the pane red, since they may be plain
  // keep-alives.
  ShowCount(lost_,
            "Lost: " + QString::number(lostRows) + " rows, " +
                QString::number(counters.kernelDrops) + " drops" + ignored,
            lostRows != 0 || counters.kernelDrops != 0);
  const std::string baud = BaudRateShown(view_.GetSession().ConfigState());
  // An empty text means there is no baud rate to show, and the pane is hidden with it.
  baud_->setVisible(!baud.empty());
  baud_->setText("Baud rate: " + QString::fromStdString(baud));
}

void StatusPanes::BackupFailed(const QString& text) {
  failures_ << text;
  failure_->setText(QString("Backup failed (%1): click for details").arg(failures_.size()));
  failure_->show();
  Update();
}

void StatusPanes::ShowFailures() {
  if (failures_.isEmpty()) return;
  const QString details = failures_.join("\n\n");
  // The list is emptied before the text is shown, so a failure that arrives meanwhile starts a new
  // list and brings the pane back.
  failures_.clear();
  failure_->hide();
  user_.ShowText(details.toStdString());
}

}  // namespace tarv::app
