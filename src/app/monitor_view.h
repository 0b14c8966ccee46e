// CTarviskView: the monitor table, and the session's commands as the table shows them.
//
// It is the session's table side: threads that record call SetTableRowCount and RefreshTable;
// both are queued to the GUI thread and never wait for it.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>

#include "app/filter_bar.h"
#include "app/find_dlg.h"
#include "app/gateway_dialogs.h"
#include "app/monitor_model.h"
#include "app/monitor_table_view.h"
#include "app/view_rules.h"
#include "core/table_side.h"
#include "session/session.h"

class QDialog;

namespace tarv::app {

// What the status bar says about the link.
enum class LinkState {
  Disconnected,
  Connecting,
  Capturing,
  ClosedByGateway,
  ClosedAfterWriteCut,
  ClosedForRestart,  // the restart after a baud-rate change ended the capture
};

class CTarviskView final : public QWidget, public TableSide {
  Q_OBJECT

 public:
  // The session's table side is this view: it must exist before the session records.
  CTarviskView(Session& session, double displayScale, QWidget* parent = nullptr);
  ~CTarviskView() override;

  // TableSide, from any thread.
  void SetTableRowCount(std::uint32_t rows) override;
  void RefreshTable() override;

  // The commands of the monitor.
  void StartCapture();
  void StopCapture();
  void Reset();
  void Zoom(int command);
  void SetDetailedTime(bool detailed);
  // True when the rows were saved.
  bool Save();
  void Open();
  // File -> Import... and Export...: the CAN world's log formats.
  void Import();
  void Export();
  // The table holds rows that were neither saved nor backed up since they arrived.
  bool UnsavedRows() const;
  void Navigate(int command);
  // Selects and shows the table row of a row of the log's active sequence.
  void ShowLogRow(std::uint32_t row);
  // Selects the table rows of rows of the log's active sequence (those the filter shows) and
  // shows the first.
  void ShowLogRows(const std::vector<std::uint32_t>& rows);
  void MaximumLines();
  void IpSearch();
  void ChangeBaudRate();
  void FindFrame();
  void Send();
  // File -> Replay...: a log played to the gateway at its recorded timing.
  void Replay();
  // The configuration check of the chosen gateway; its result is not needed by any caller.
  void CheckGateway();
  // The Searching Devices dialog; true when the user picked a gateway.
  bool RunSearch();

  Session& GetSession() { return session_; }

  CommandState State() const;
  LinkState Link() const { return linkState_; }
  // "ADDRESS:PORT" of the gateway the capture reads from.
  QString LinkPeer() const;
  bool GatewayChosen() const { return session_.Settings().gatewayChosen; }
  bool FollowSuspended() const { return followSuspended_; }
  int FontSize() const { return fontSize_; }
  MonitorLog& Log() { return session_.Log(); }
  CaptureRun& Capture() { return session_.Capture(); }
  AutoBackup& Backup() { return session_.Backup(); }
  MonitorTableView* Table() { return table_; }
  MonitorTableModel* Model() { return model_; }
  FilterBar* Filters() { return filterBar_; }
  // The display filter applied, and how many rows it shows (the table's rows).
  const DisplayFilter& Filter() const { return shown_.Filter(); }
  bool Filtering() const { return !shown_.Filter().PassesAll(); }
  int ShownRows() const { return model_->rowCount(); }
  // The rows of the log the table's last refresh saw, of which ShownRows() are shown: the two
  // numbers of one moment, where the log may have grown since.
  std::size_t RowsSeen() const {
    return Filtering() ? shown_.RowsSeen() : static_cast<std::size_t>(model_->rowCount());
  }

  // How modal dialogs run: exec() by default; tests drive the real widgets instead.
  using DialogRunner = std::function<int(QDialog&)>;
  void SetDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }
  int RunDialog(QDialog& dialog);

 signals:
  void CommandStateChanged();
  void LinkStateChanged();
  // A backup failed and rows were lost: the failure's message.
  void BackupFailed(const QString& text);
  void StatusMessage(const QString& text);
  void FilterChanged(const DisplayFilter& filter);

 private:
  void ApplyRowCount(int rows);
  // Brings the table to the rows shown now; `logRows` is the log's count as last reported.
  void SyncRows(int logRows);
  void ApplyFilter(const DisplayFilter& filter);
  void ShowRowMenu(const QPoint& at);
  void SetLink(LinkState state);
  void LinkEnded(const LinkEvent& event);
  void ShowBackupFailure(const QString& text);
  void ApplyRefresh();
  void UserScrolled();
  void ScrollTo(const std::function<void()>& scroll);
  void ApplyFonts();
  void FitColumns();
  std::optional<std::string> AskFrameNumber();

  Session& session_;
  double displayScale_;
  FilteredRows shown_;
  FilterBar* filterBar_;
  MonitorTableModel* model_;
  MonitorTableView* table_;
  int fontSize_ = 100;
  bool fontsApplied_ = false;
  bool followSuspended_ = false;
  bool sendEnabled_ = false;
  bool starting_ = false;
  bool menuOpen_ = false;  // a row's context menu is open: the table does not follow  // Start
                           // Capturing runs (its question, the device search, the connect)
  LinkState linkState_ = LinkState::Disconnected;
  bool backupFailureShown_ = false;  // the message box of this capture
  bool programmaticScroll_ = false;
  std::atomic<bool> refreshQueued_{false};
  DialogRunner runDialog_;
};

}  // namespace tarv::app
