#include "app/monitor_model.h"

#include "resources/string_table.h"

namespace tarv::app {

MonitorTableModel::MonitorTableModel(const MonitorLog& log, const FilteredRows& shown,
                                     QObject* parent)
    : QAbstractTableModel(parent), log_(log), shown_(shown) {}

int MonitorTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int MonitorTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.column() >= kColumnCount) return {};
  // A row the log no longer has (the count is ahead of a reset) shows empty, without the lock.
  const auto row = static_cast<std::size_t>(index.row());
  if (row >= shown_.size() && !shown_.Filter().PassesAll()) return QString();
  if (!log_.RowText(shown_.SourceRow(row), static_cast<Column>(index.column()), text_)) {
    return QString();
  }
  return QString::fromLatin1(text_.data(), static_cast<qsizetype>(text_.size()));
}

QVariant CaptureColumnHeader(int section, Qt::Orientation orientation, int role) {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) {
    const std::string_view title = StringText(ColumnInfoOf(static_cast<Column>(section)).title);
    return QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size()));
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::FontRole && orientation == Qt::Horizontal) return headerFont_;
  return CaptureColumnHeader(section, orientation, role);
}

void MonitorTableModel::ResetRows(int rows) {
  beginResetModel();
  rows_ = rows;
  endResetModel();
}

void MonitorTableModel::SetRowCount(int rows) {
  if (rows == rows_) return;
  // Growth keeps the selection and the scroll position; from nothing there are none to keep,
  // and a reset builds a million rows' geometry several times faster than an insertion.
  if (rows > rows_ && rows_ > 0) {
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  } else {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }
}

}  // namespace tarv::app
