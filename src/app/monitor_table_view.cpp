/*
 * Draws and scrolls a table of equal-height rows over an item model. The vertical scroll bar's
 * value is the index of the top row, and painting, hit testing and paging are worked out from it
 * and rowHeight_. Row count, size, font and column changes lead to UpdateGeometry, which sets the
 * scroll ranges anew. Mouse and keys meet in Select, which moves current_ and anchor_ together
 * with the selection model. setModel must come before selectRow and clearSelection, as the
 * selection model is made there.
 */
#include "app/monitor_table_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace tarv::app {

MonitorTableView::MonitorTableView(QWidget* parent)
    : QAbstractScrollArea(parent), header_(new QHeaderView(Qt::Horizontal, this)) {
  header_->setHighlightSections(false);
  header_->setSectionsClickable(false);
  header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setFocusPolicy(Qt::StrongFocus);
  horizontalScrollBar()->setSingleStep(20);
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    UpdateGeometry();
    viewport()->update();
  });
  // changeEvent uses the same sum for a new font; the two must stay alike, or rows change height
  // at the first zoom.
  rowHeight_ = fontMetrics().height() + 6;
}

void MonitorTableView::setModel(QAbstractItemModel* model) {
  model_ = model;
  header_->setModel(model);
  selection_ = new QItemSelectionModel(model, this);
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
    UpdateGeometry();
    viewport()->update();
  });
  // After a reset a row number may name another row, so the remembered ones are dropped.
  // QItemSelectionModel clears itself on a reset without a signal, hence the repaint here.
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    current_ = anchor_ = pressed_ = -1;
    UpdateGeometry();
    viewport()->update();
  });
  connect(selection_, &QItemSelectionModel::selectionChanged, viewport(),
          [this] { viewport()->update(); });
  UpdateGeometry();
}

void MonitorTableView::setColumnWidth(int column, int width) {
  // Kept before the resize, because FillLastColumn takes it as the least width the column may
  // shrink back to.
  if (column == header_->count() - 1) lastWidth_ = width;
  header_->resizeSection(column, width);
  FillLastColumn();
}

// With the other columns at 500 pixels and the last given 100, a viewport of 800 makes the last
// one 300 wide; a viewport of 550 leaves it at 100, and the table scrolls sideways. Until a width
// was given it does nothing.
void MonitorTableView::FillLastColumn() {
  const int last = header_->count() - 1;
  if (last < 0 || lastWidth_ == 0) return;
  const int others = header_->length() - header_->sectionSize(last);
  const int width = std::max(lastWidth_, viewport()->width() - others);
  if (header_->sectionSize(last) != width) header_->resizeSection(last, width);
}

QModelIndex MonitorTableView::Index(int row) const { return model_->index(row, 0); }

// At least 1, so that Page Up and Page Down still move when the viewport is lower than a row.
int MonitorTableView::pageRows() const { return std::max(1, viewport()->height() / rowHeight_); }

// A row cut off at the bottom edge counts too. With top row 100 and rows 20 pixels high, y 45
// gives row 102.
int MonitorTableView::rowAt(int y) const {
  if (model_ == nullptr || y < 0) return -1;
  const int row = verticalScrollBar()->value() + y / rowHeight_;
  return row < model_->rowCount() ? row : -1;
}

// The header sits in the margin above the viewport, so the margin is set before the viewport's
// geometry is read. The largest scroll value is the top row at which the last row is still whole:
// 1000 rows and a page of 30 give 970.
void MonitorTableView::UpdateGeometry() {
  const int headerHeight = header_->sizeHint().height();
  setViewportMargins(0, headerHeight, 0, 0);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
  const int rows = model_ != nullptr ? model_->rowCount() : 0;
  const int page = pageRows();
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setRange(0, std::max(0, rows - page));
  horizontalScrollBar()->setPageStep(area.width());
  horizontalScrollBar()->setRange(0, std::max(0, header_->length() - area.width()));
}

void MonitorTableView::scrollToBottom() {
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Scrolls no further than needed. With a page of 30 and top row 0, row 29 moves nothing and row 30
// makes the top row 1.
void MonitorTableView::scrollToRow(int row) {
  QScrollBar* bar = verticalScrollBar();
  if (row < bar->value())
    bar->setValue(row);
  else if (row >= bar->value() + pageRows())
    bar->setValue(row - pageRows() + 1);
}

void MonitorTableView::selectRow(int row) {
  current_ = anchor_ = row;
  selection_->setCurrentIndex(Index(row),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MonitorTableView::clearSelection() { selection_->clearSelection(); }

// Shift extends from anchor_, which stays put: with the anchor at 5, row 9 selects 5 to 9, and row
// 3 after that selects 3 to 5. Ctrl with Shift adds the range to what is selected, and Ctrl alone
// toggles one row and moves the anchor there.
void MonitorTableView::Select(int row, Qt::KeyboardModifiers modifiers) {
  if (row < 0 || model_ == nullptr || row >= model_->rowCount()) return;
  if ((modifiers & Qt::ShiftModifier) && anchor_ >= 0) {
    // The range runs to the last column because paintEvent asks isRowSelected, which wants the
    // whole row.
    const QItemSelection range(Index(std::min(anchor_, row)),
                               model_->index(std::max(anchor_, row), model_->columnCount() - 1));
    selection_->select(range, (modifiers & Qt::ControlModifier)
                                  ? QItemSelectionModel::Select
                                  : QItemSelectionModel::ClearAndSelect);
    current_ = row;
    // NoUpdate moves the current index alone; the selection made above stays.
    selection_->setCurrentIndex(Index(row), QItemSelectionModel::NoUpdate);
  } else if (modifiers & Qt::ControlModifier) {
    current_ = anchor_ = row;
    selection_->setCurrentIndex(Index(row),
                                QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
  } else {
    selectRow(row);
  }
  scrollToRow(row);
}

void MonitorTableView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QPalette& colours = palette();
  painter.fillRect(viewport()->rect(), colours.color(QPalette::Base));
  if (model_ == nullptr) return;
  const int rows = model_->rowCount();
  const int top = verticalScrollBar()->value();
  // One row more than fit whole, for the one cut off at the bottom: 410 pixels at 20 a row draw 21
  // rows.
  const int last = std::min(rows, top + viewport()->height() / rowHeight_ + 1);
  const int columns = model_->columnCount();
  const int width = header_->length() - horizontalScrollBar()->value();
  for (int row = top; row < last; ++row) {
    const QRect line(0, (row - top) * rowHeight_, std::max(width, viewport()->width()), rowHeight_);
    const bool selected = selection_->isRowSelected(row);
    if (selected) painter.fillRect(line, colours.color(QPalette::Highlight));
    painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
    for (int column = 0; column < columns; ++column) {
      // This position already has the header's offset taken off, which scrollContentsBy keeps
      // equal to the horizontal scroll bar.
      const int x = header_->sectionViewportPosition(column);
      const QRect cell(x + 4, line.top(), header_->sectionSize(column) - 8, rowHeight_);
      if (cell.right() < 0 || cell.left() > viewport()->width()) continue;
      painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                       model_->data(model_->index(row, column), Qt::DisplayRole).toString());
    }
    if (row == current_ && hasFocus()) {
      painter.setPen(QPen(colours.color(QPalette::Text), 1, Qt::DotLine));
      // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is made
      // one pixel smaller to stay within the row.
      painter.drawRect(line.adjusted(0, 0, -1, -1));
    }
  }
}

void MonitorTableView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Before UpdateGeometry, whose horizontal range is taken from the header's length.
  FillLastColumn();
  UpdateGeometry();
}

void MonitorTableView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    rowHeight_ = fontMetrics().height() + 6;
    UpdateGeometry();
  }
  QAbstractScrollArea::changeEvent(event);
}

// The distances are not used: the vertical bar counts rows, not pixels, so the page is drawn again
// from the bars' values.
void MonitorTableView::scrollContentsBy(int, int) {
  header_->setOffset(horizontalScrollBar()->value());
  viewport()->update();
}

bool MonitorTableView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) viewport()->update();
  return QAbstractScrollArea::viewportEvent(event);
}

void MonitorTableView::mousePressEvent(QMouseEvent* event) {
  setFocus();
  pressed_ = rowAt(event->position().toPoint().y());
  if (event->button() == Qt::LeftButton && pressed_ >= 0) Select(pressed_, event->modifiers());
}

// Dragging extends from the row pressed, as Shift does. The clamp keeps a pointer outside the
// viewport on its first or last visible line.
void MonitorTableView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0) return;
  const int row = rowAt(std::clamp(event->position().toPoint().y(), 0, viewport()->height() - 1));
  if (row >= 0 && row != current_) Select(row, Qt::ShiftModifier);
}

// A click counts only when the button is let go on the row where it went down.
void MonitorTableView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_ >= 0 &&
      rowAt(event->position().toPoint().y()) == pressed_) {
    emit clicked(pressed_);
  }
  pressed_ = -1;
}

void MonitorTableView::keyPressEvent(QKeyEvent* event) {
  if (model_ == nullptr || model_->rowCount() == 0)
    return QAbstractScrollArea::keyPressEvent(event);
  const int rows = model_->rowCount();
  const int from = std::max(current_, 0);
  int to = -1;
  switch (event->key()) {
    case Qt::Key_Up: to = from - 1; break;
    case Qt::Key_Down: to = from + 1; break;
    case Qt::Key_PageUp: to = from - pageRows(); break;
    case Qt::Key_PageDown: to = from + pageRows(); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = rows - 1; break;
    default:
      if (event->matches(QKeySequence::SelectAll)) {
        selection_->select(
            QItemSelection(Index(0), model_->index(rows - 1, model_->columnCount() - 1)),
            QItemSelectionModel::ClearAndSelect);
        return;
      }
      return QAbstractScrollArea::keyPressEvent(event);
  }
  // Shift alone is passed on, so a key with Ctrl moves the selection rather than toggling the row.
  Select(std::clamp(to, 0, rows - 1), event->modifiers() & Qt::ShiftModifier);
}

}  // namespace tarv::app
