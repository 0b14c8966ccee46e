#include "app/timeline_model.h"

#include <algorithm>
#include <climits>

#include "app/monitor_model.h"

namespace tarv::app {

TimelineModel::TimelineModel(Timeline& timeline, QObject* parent)
    : QAbstractTableModel(parent), timeline_(timeline) {}

int TimelineModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TimelineModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant TimelineModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.column() >= kColumnCount) return {};
  const std::optional<std::uint64_t> row = TimelineRowOf(index.row());
  if (row && *row >= timelineRows_ && !shown_ && tail_.text) {
    const auto column = static_cast<Column>(index.column());
    if (column == Column::Number) return QString::number(*row);
    if (!tail_.text(*row - timelineRows_, column, text_)) return QString();
    return QString::fromLatin1(text_.data(), static_cast<qsizetype>(text_.size()));
  }
  if (!row || !timeline_.Row(*row, row_)) return QString();
  const std::string_view text = row_.Texts()[static_cast<std::size_t>(index.column())];
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant TimelineModel::headerData(int section, Qt::Orientation orientation, int role) const {
  return CaptureColumnHeader(section, orientation, role);
}

std::uint64_t TimelineModel::Count() const {
  // A table holds at most INT_MAX rows: some 300 days of a bus at 2,000 frames a second.
  const std::uint64_t count =
      shown_ ? shown_->Count() : timelineRows_ + (tail_.count ? tail_.count() : 0);
  return std::min<std::uint64_t>(count, INT_MAX);
}

void TimelineModel::SetTail(Tail tail) {
  beginResetModel();
  tail_ = std::move(tail);
  timelineRows_ = timeline_.RowCount();
  rows_ = static_cast<int>(Count());
  endResetModel();
}

void TimelineModel::Show(std::shared_ptr<const TimelineSelection> selection) {
  beginResetModel();
  shown_ = std::move(selection);
  timelineRows_ = timeline_.RowCount();
  rows_ = static_cast<int>(Count());
  endResetModel();
}

bool TimelineModel::Grow() {
  if (shown_) return false;  // a selection covers the rows it was made of
  const std::uint64_t timelineRows = timeline_.RowCount();
  if (tail_.count && timelineRows != timelineRows_) {
    // The tail's first rows are now the timeline's own, or went to a backup still being read:
    // the rows after the timeline's are others than before.
    beginResetModel();
    timelineRows_ = timelineRows;
    rows_ = static_cast<int>(Count());
    endResetModel();
    return true;
  }
  timelineRows_ = timelineRows;
  const int rows = static_cast<int>(Count());
  if (rows < rows_) {
    // The running sequence was retired: its rows come back with its backup.
    beginResetModel();
    rows_ = rows;
    endResetModel();
    return true;
  }
  if (rows == rows_) return false;
  beginInsertRows({}, rows_, rows - 1);
  rows_ = rows;
  endInsertRows();
  return false;
}

std::optional<std::uint64_t> TimelineModel::TimelineRowOf(int row) const {
  // A row past the timeline's own is the tail's, numbered on from them.
  if (row < 0 || row >= rows_) return std::nullopt;
  if (!shown_) return static_cast<std::uint64_t>(row);
  return shown_->Nth(static_cast<std::uint64_t>(row));
}

std::optional<int> TimelineModel::TableRowOf(std::uint64_t timelineRow) const {
  if (!shown_) {
    if (timelineRow >= static_cast<std::uint64_t>(rows_)) return std::nullopt;
    return static_cast<int>(timelineRow);
  }
  const std::optional<std::uint64_t> position = shown_->PositionAtOrAfter(timelineRow);
  if (!position || *position >= static_cast<std::uint64_t>(rows_)) return std::nullopt;
  return static_cast<int>(*position);
}

}  // namespace tarv::app
