// Frames by ID: a dock beside the monitor table with one row per (direction, ID type,
// identifier) of the capture under way or the file opened: how many frames, how often, what
// they carried last, the bytes that changed lit up and fading over two seconds. With DBC files
// loaded a row names its message, shows the period the DBC expects, and opens to the message's
// signals decoded from the last frame.
#pragma once

#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include "session/session.h"

namespace tarv::app {

class FramesByIdModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum ColumnId {
    kDirection,
    kIdType,
    kCanId,
    kMessage,
    kCount,
    kPerSecond,
    kPeriod,
    kCycle,
    kMean,
    kMin,
    kMax,
    kJitter,
    kLength,
    kData,
    kColumns
  };
  static constexpr int kSortRole = Qt::UserRole;
  static constexpr int kChangedRole = Qt::UserRole + 1;  // the Data bytes' ages in ms

  using QAbstractItemModel::QAbstractItemModel;
  // Rows keep their places: a snapshot only adds keys until the traffic is cleared. New rows and
  // a reset are signalled; changed values are not (the view repaints).
  void Update(TrafficSnapshot snapshot);
  const TrafficSnapshot& Snapshot() const { return snapshot_; }
  // The messages' decoders; a new set resets the model.
  void SetDecoder(std::shared_ptr<const DbcDecoder> decoder);
  // The message of a key row; none without a DBC that describes it.
  const MessageDecoder* MessageOf(int row) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QVariant SignalData(const QModelIndex& index, int role) const;

  TrafficSnapshot snapshot_;
  std::shared_ptr<const DbcDecoder> decoder_ = std::make_shared<DbcDecoder>();
};

// Sorts by the values, not their texts, and hides the identifiers silent for a while.
class FramesByIdFilter final : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  // 0 shows every identifier.
  void SetSilentSeconds(int seconds);
  // Hides the identifiers whose frames the filter hides (a filter that passes all: none).
  void SetDisplayFilter(DisplayFilter filter);
  // The order changes as the values do (a column other than the key's).
  bool SortsByValue() const;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  int silentSeconds_ = 0;
  DisplayFilter shown_;
};

// A cell's text on the row's background, without the style's item machinery: the dock
// repaints thousands of cells ten times a second.
class PlainTextDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 protected:
  // Fills the cell's background and sets the pen for its text.
  static void PaintBackground(QPainter* painter, const QStyleOptionViewItem& option);
};

// The Data column: each byte on a background that fades from the highlight over two seconds
// after the byte changed.
class ChangedBytesDelegate final : public PlainTextDelegate {
  Q_OBJECT

 public:
  using PlainTextDelegate::PlainTextDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

class FramesByIdDock final : public QDockWidget {
  Q_OBJECT

 public:
  FramesByIdDock(Session& session, QWidget* parent = nullptr);
  // One snapshot into the table; runs ten times a second while the dock is shown.
  void Refresh();
  QTreeView* Table() const { return table_; }
  // The dock's width that shows every column whole.
  int ColumnsWidth() const;
  FramesByIdModel* Model() const { return model_; }
  FramesByIdFilter* Filter() const { return filter_; }
  QLabel* Source() const { return source_; }
  QCheckBox* FollowFilter() const { return followFilter_; }
  // The monitor table's display filter, which the dock keeps to while FollowFilter is checked.
  void SetDisplayFilter(const DisplayFilter& filter);

 private:
  Session& session_;
  FramesByIdModel* model_;
  FramesByIdFilter* filter_;
  QTreeView* table_;
  QLabel* source_;
  QCheckBox* hideSilent_;
  QSpinBox* silentSeconds_;
  QCheckBox* followFilter_;
  DisplayFilter displayFilter_;
  QTimer timer_;
};

}  // namespace tarv::app
