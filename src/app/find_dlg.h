// CFindDlg: "Search Frame". The search runs on a worker; the rows it finds and its end reach
// the dialog as queued calls, so the worker never waits for the GUI and the found rows are
// only ever touched on the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "app/monitor_table_view.h"
#include "core/monitor_log.h"
#include "core/user_side.h"
#include "find/find_engine.h"
#include "link/link_settings.h"

namespace tarv::app {

// The rows found, as the result list shows them.
class FindResultsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Append(RowSequence&& rows);
  void Clear();
  const FoundRows& Rows() const { return rows_; }

 private:
  FoundRows rows_;
};

class CFindDlg final : public QDialog {
  Q_OBJECT

 public:
  // `shown`: the table's display filter, which Find keeps to; `run` runs the dialogs it asks.
  // `showRow` takes the main table to a row of the log's active sequence that Find Next found.
  CFindDlg(FindSettings& settings, MonitorLog& log, const LinkSettings& link, UserSide& user,
           DisplayFilter shown, std::function<int(QDialog&)> run,
           std::function<void(std::uint32_t)> showRow = {}, QWidget* parent = nullptr);
  ~CFindDlg() override;

  const FoundRows& Results() const { return results_->Rows(); }
  bool Searching() const { return worker_.Running(); }
  void reject() override;  // Close, Escape, the close box

 private:
  void Find();
  void Reset();
  void SearchEnded(SearchEnd end);
  void CheckOnly(QCheckBox* box);
  void SaveAs();

  FindSettings& settings_;
  MonitorLog& log_;
  const LinkSettings& link_;
  UserSide& user_;
  DisplayFilter shown_;
  std::function<int(QDialog&)> run_;
  std::function<void(std::uint32_t)> showRow_;
  QComboBox* content_;
  QRadioButton* next_;
  QRadioButton* all_;
  QPushButton* find_;
  QCheckBox* byCanId_;
  QCheckBox* byFormat_;
  QCheckBox* byIdType_;
  QCheckBox* byData_;
  MonitorTableView* list_;
  FindResultsModel* results_;
  QLabel* status_;
  QPushButton* saveAs_;
  std::uint32_t findNextPosition_ = 0;
  // Counts Resets; shared with the search's callbacks, which may outlive a Reset.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  SearchWorker worker_;
};

}  // namespace tarv::app
