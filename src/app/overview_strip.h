// A thin strip of the frames per second along the whole timeline, left to right in row order,
// with the rows the table shows marked; a click asks to go to the row under it.
#pragma once

#include <QWidget>

#include <vector>

#include "timeline/timeline.h"

namespace tarv::app {

class OverviewStrip final : public QWidget {
  Q_OBJECT

 public:
  explicit OverviewStrip(QWidget* parent = nullptr);

  // The blocks' first rows and times, and the rows in all.
  void SetBlocks(const std::vector<Timeline::BlockStart>& blocks, std::uint64_t rows);
  // The timeline rows the table shows now.
  void SetView(std::uint64_t first, std::uint64_t last);
  QSize sizeHint() const override { return {400, 28}; }
  // The rate of the blocks under pixel column x, frames per second (0 where unknown).
  double RateAt(int x) const;

 signals:
  void RowChosen(std::uint64_t row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::uint64_t RowAt(int x) const;
  std::vector<std::uint64_t> blockRows_;
  std::vector<double> blockRates_;  // frames per second from one block's start to the next's
  std::uint64_t rows_ = 0, viewFirst_ = 0, viewLast_ = 0;
};

}  // namespace tarv::app
