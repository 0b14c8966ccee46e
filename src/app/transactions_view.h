// Transactions: a dock with the diagnostics and J1939 messages the frames of the capture under
// way or the file opened carry (ISO-TP put back together and read as UDS or OBD-II, J1939
// groups and transfers), one line each with its time, addresses, service, reading and response
// time; errors in red. Clicking a line selects its frames in the monitor table. It reads the
// log's rows only while it is shown.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QTimer>
#include <QTreeView>
#include <vector>

#include "session/session.h"

namespace tarv::app {

class TransactionsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum ColumnId {
    kTime,
    kDirection,
    kProtocol,
    kCanId,
    kSource,
    kTarget,
    kKind,
    kService,
    kText,
    kResponse,
    kLength,
    kData,
    kColumns
  };
  using QAbstractTableModel::QAbstractTableModel;
  // The lines to show (copies: the log they come from may go first), times counted from
  // `originNs`.
  void Set(std::vector<LoggedTransaction> shown, std::int64_t originNs);
  // Lines added at the end.
  void Append(std::vector<LoggedTransaction> more);
  const LoggedTransaction& At(int row) const { return shown_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<LoggedTransaction> shown_;
  std::int64_t originNs_ = 0;
};

class TransactionsDock final : public QDockWidget {
  Q_OBJECT

 public:
  TransactionsDock(Session& session, QWidget* parent = nullptr);
  // Reads the rows added since, and shows what they completed; ten times a second while shown.
  void Refresh();
  // The monitor table's display filter, which the dock keeps to while FollowFilter is checked.
  void SetDisplayFilter(const DisplayFilter& filter);
  QTreeView* Table() const { return table_; }
  TransactionsModel* Model() const { return model_; }
  QComboBox* Protocol() const { return protocol_; }
  QCheckBox* ErrorsOnly() const { return errorsOnly_; }
  QCheckBox* FollowFilter() const { return followFilter_; }
  QLabel* Summary() const { return summary_; }

 signals:
  // The log rows of the line clicked.
  void RowsPicked(const std::vector<std::uint32_t>& rows);

 private:
  bool Shows(const LoggedTransaction& logged) const;
  void Rebuild();

  Session& session_;
  TransactionsModel* model_;
  QTreeView* table_;
  QComboBox* protocol_;
  QCheckBox* errorsOnly_;
  QCheckBox* followFilter_;
  QLabel* summary_;
  DisplayFilter displayFilter_;
  QTimer timer_;
  std::uint64_t generation_ = ~std::uint64_t{0};
  std::size_t read_ = 0;  // kept transactions looked at
};

}  // namespace tarv::app
