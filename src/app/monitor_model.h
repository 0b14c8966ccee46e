// The monitor table's model: no rows of its own, only the count last set, and the texts asked
// for on demand from the MonitorLog. Growth is announced for the new rows only; a shrink
// (a reset, a swap at the line limit) and the first rows of an empty table reset the model.
#pragma once

#include <QAbstractTableModel>
#include <QFont>

#include "core/monitor_log.h"
#include "filter/filtered_rows.h"

namespace tarv::app {

// The capture table's column titles, for every model that shows its columns.
QVariant CaptureColumnHeader(int section, Qt::Orientation orientation, int role);

class MonitorTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The rows shown are `shown`'s, of the log's active sequence.
  MonitorTableModel(const MonitorLog& log, const FilteredRows& shown, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void SetRowCount(int rows);
  // Other rows than before, `rows` of them (a filter changed).
  void ResetRows(int rows);
  void SetHeaderFont(const QFont& font) { headerFont_ = font; }

 private:
  const MonitorLog& log_;
  const FilteredRows& shown_;
  int rows_ = 0;
  QFont headerFont_;
  mutable std::string text_;
};

}  // namespace tarv::app
