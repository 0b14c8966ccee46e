// MonitorTableView: the monitor table's widget, a virtual list over the table model.
//
// Qt's item views keep geometry for every row, so each refresh of a million-row table costs
// time in proportion to the rows. This view keeps only the row count: rows have one height,
// the vertical scroll bar counts rows, and painting asks the model for the visible cells
// alone, so a refresh costs the same at a million rows as at twenty.
#pragma once

#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QItemSelectionModel>

namespace tarv::app {

class MonitorTableView final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit MonitorTableView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model);
  QAbstractItemModel* model() const { return model_; }
  QItemSelectionModel* selectionModel() const { return selection_; }
  QHeaderView* horizontalHeader() const { return header_; }
  // The last column also takes whatever room the window has beyond the others' widths.
  void setColumnWidth(int column, int width);

  int rowHeight() const { return rowHeight_; }
  // The row at a viewport y, or -1.
  int rowAt(int y) const;
  // Rows that fit on the page whole.
  int pageRows() const;
  void scrollToBottom();
  void scrollToRow(int row);  // brings the row fully into view
  // Selects the row alone and makes it current.
  void selectRow(int row);
  void clearSelection();
  int currentRow() const { return current_; }

 signals:
  void clicked(int row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void UpdateGeometry();
  void FillLastColumn();
  void Select(int row, Qt::KeyboardModifiers modifiers);
  QModelIndex Index(int row) const;

  QAbstractItemModel* model_ = nullptr;
  QItemSelectionModel* selection_ = nullptr;
  QHeaderView* header_;
  int rowHeight_ = 20;
  int current_ = -1;
  int anchor_ = -1;
  int pressed_ = -1;
  int lastWidth_ = 0;  // what the last column was given, before it took the free room
};

}  // namespace tarv::app
