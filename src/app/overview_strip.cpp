/*
 * Draws a bar graph of frame rates over the timeline's rows and turns a pixel position back into a
 * row. SetBlocks stores each block's first row and rate in two parallel vectors; SetView stores
 * the range of rows to mark. Both only schedule a repaint. Painting and the tool tip go through
 * RateAt, which finds its rows through RowAt, so the bars, the tip and the row a click emits share
 * one mapping from pixels to rows.
 */
#include "app/overview_strip.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace tarv::app {

OverviewStrip::OverviewStrip(QWidget* parent) : QWidget(parent) {
  setObjectName("overviewStrip");
  setMinimumHeight(24);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setToolTip("Frames per second along the whole timeline; click to go there");
}

void OverviewStrip::SetBlocks(const std::vector<Timeline::BlockStart>& blocks, std::uint64_t rows) {
  rows_ = rows;
  blockRows_.clear();
  blockRates_.clear();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::uint64_t end = i + 1 < blocks.size() ? blocks[i + 1].row : rows;
    double rate = 0;
    // Times of one kind only: a switch between interval and detailed stamps has no span.
    if (i + 1 < blocks.size() && blocks[i].time && blocks[i + 1].time &&
        blocks[i].time->detailed == blocks[i + 1].time->detailed &&
        blocks[i + 1].time->ns > blocks[i].time->ns) {
      // The frames up to the next block over the time between the two starts: 1000 rows in
      // 500,000,000 ns give 2000 frames/s.
      rate = static_cast<double>(end - blocks[i].row) * 1e9 /
             static_cast<double>(blocks[i + 1].time->ns - blocks[i].time->ns);
    } else if (i > 0 && !blockRates_.empty()) {
      // A block without a usable time span, such as one where the times do not increase, also
      // takes the rate before it; a first block like that stays at 0.
      rate = blockRates_.back();  // the last block runs on at the rate before it
    }
    blockRows_.push_back(blocks[i].row);
    blockRates_.push_back(rate);
  }
  update();
}

void OverviewStrip::SetView(std::uint64_t first, std::uint64_t last) {
  // An unchanged range costs no repaint, so callers may report the view as often as they like.
  if (first == viewFirst_ && last == viewLast_) return;
  viewFirst_ = first;
  viewLast_ = last;
  update();
}

std::uint64_t OverviewStrip::RowAt(int x) const {
  if (rows_ == 0 || width() <= 0) return 0;
  const double share = std::clamp(static_cast<double>(x) / width(), 0.0, 1.0);
  // With 1000 rows on 400 pixels, x = 100 gives row 250. The right edge gives a share of 1, hence
  // row 1000, which is cut to 999, the last row.
  return std::min(rows_ - 1, static_cast<std::uint64_t>(share * static_cast<double>(rows_)));
}

double OverviewStrip::RateAt(int x) const {
  if (blockRows_.empty()) return 0;
  const std::uint64_t first = RowAt(x), last = std::max(first, RowAt(x + 1));
  // The highest rate of the blocks the column covers: a burst must not vanish in the average.
  auto block = std::upper_bound(blockRows_.begin(), blockRows_.end(), first) - blockRows_.begin();
  // `block` is the first block that starts after `first`, so the one before it holds that row.
  // With starts 0, 100, 200 and rows 150 to 210, this takes the rate at index 1 and the loop adds
  // index 2.
  double rate = blockRates_[static_cast<std::size_t>(std::max<std::ptrdiff_t>(block - 1, 0))];
  for (auto i = static_cast<std::size_t>(block); i < blockRows_.size() && blockRows_[i] <= last;
       ++i) {
    rate = std::max(rate, blockRates_[i]);
  }
  return rate;
}

void OverviewStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  if (rows_ == 0) return;
  std::vector<double> rates(static_cast<std::size_t>(width()));
  double top = 0;
  for (int x = 0; x < width(); ++x)
    top = std::max(top, rates[static_cast<std::size_t>(x)] = RateAt(x));
  // The highest rate reaches four fifths of the height, so the mark's frame stays readable.
  QColor bars = palette().color(QPalette::Highlight);
  bars.setAlpha(110);
  // Without a known rate `top` is 0, and the test keeps the division below from running.
  for (int x = 0; x < width() && top > 0; ++x) {
    const int h = static_cast<int>(rates[static_cast<std::size_t>(x)] / top * (height() - 2) * 0.8);
    painter.fillRect(x, height() - 1 - h, 1, h, bars);
  }
  // The rows the table shows, at least two pixels wide to be seen on a long timeline.
  const double scale = static_cast<double>(width()) / static_cast<double>(rows_);
  const int x0 = static_cast<int>(static_cast<double>(viewFirst_) * scale);
  // viewLast_ is inclusive, hence the + 1. For 100,000 rows on 400 pixels, rows 500 to 539 would
  // run from pixel 2 to 2; the minimum makes it 2 to 4.
  const int x1 = std::max(x0 + 2, static_cast<int>(static_cast<double>(viewLast_ + 1) * scale));
  QColor mark = palette().color(QPalette::Text);
  mark.setAlpha(50);
  painter.fillRect(x0, 0, x1 - x0, height(), mark);
  painter.fillRect(x0, 0, std::max(2, x1 - x0), 3,
                   palette().color(QPalette::Highlight).darker(130));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void OverviewStrip::mousePressEvent(QMouseEvent* event) {
  if (rows_ > 0 && event->button() == Qt::LeftButton)
    emit RowChosen(RowAt(event->position().toPoint().x()));
}

bool OverviewStrip::event(QEvent* event) {
  // With no rows the event goes on to QWidget, which shows the fixed tip set in the constructor.
  if (event->type() == QEvent::ToolTip && rows_ > 0) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(),
                       QString("Row %L1: %L2 frames/s")
                           .arg(RowAt(help->pos().x()))
                           .arg(static_cast<qint64>(RateAt(help->pos().x()))),
                       this);
    return true;
  }
  return QWidget::event(event);
}

}  // namespace tarv::app
