// CTarviskView: the monitor table and the commands that work on it.
//
// It owns the MonitorLog, the recording, the automatic backup and the CaptureRun for the whole
// run. Threads that record call SetTableRowCount and RefreshTable; both are queued to the GUI
// thread and never wait for it.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>

#include "app/monitor_model.h"
#include "app/find_dlg.h"
#include "app/gateway_dialogs.h"
#include "app/monitor_table_view.h"
#include "app/view_rules.h"
#include "core/clock.h"
#include "core/recording.h"
#include "core/table_side.h"
#include "core/user_side.h"
#include "files/auto_backup.h"
#include "link/capture_run.h"
#include "link/link_settings.h"

class QDialog;

namespace tarv::app {

// What the status bar says about the link.
enum class LinkState { Disconnected, Connecting, Capturing, ClosedByGateway, ClosedAfterWriteCut };

class CTarviskView final : public QWidget, public TableSide {
  Q_OBJECT

 public:
  CTarviskView(LinkSettings& settings, UserSide& user, double displayScale,
               QWidget* parent = nullptr);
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
  // The table holds rows that were neither saved nor backed up since they arrived.
  bool UnsavedRows() const;
  void Navigate(int command);
  void MaximumLines();
  void IpSearch();
  void ChangeBaudRate();
  void FindFrame();
  void Send();
  FindSettings& Find() { return findSettings_; }
  // The configuration check of the chosen gateway; its result is not needed by any caller.
  void CheckGateway();
  // The Searching Devices dialog; true when the user picked a gateway.
  bool RunSearch();

  GatewayConfigState& ConfigState() { return config_; }
  void SetExchangeOptions(const ExchangeOptions& options) { exchange_ = options; }
  void SetDiscoveryTarget(const DiscoveryTarget& target) { discovery_ = target; }

  CommandState State() const;
  LinkState Link() const { return linkState_; }
  // "ADDRESS:PORT" of the gateway the capture reads from.
  QString LinkPeer() const;
  bool GatewayChosen() const { return settings_.gatewayChosen; }
  bool FollowSuspended() const { return followSuspended_; }
  int FontSize() const { return fontSize_; }
  MonitorLog& Log() { return log_; }
  CaptureRun& Capture() { return capture_; }
  AutoBackup& Backup() { return backup_; }
  MonitorTableView* Table() { return table_; }
  MonitorTableModel* Model() { return model_; }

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

 private:
  void ApplyRowCount(int rows);
  void SetLink(LinkState state);
  void LinkEnded(const LinkEvent& event);
  void ShowBackupFailure(const QString& text);
  void ApplyRefresh();
  void UserScrolled();
  void ScrollTo(const std::function<void()>& scroll);
  void ApplyFonts();
  void FitColumns();
  std::optional<std::string> AskFrameNumber();
  // The rows a Save wrote or an Open read: the sequence and its row count then.
  struct SavedMark {
    std::uint64_t generation = 0;
    std::uint32_t rows = 0;
    bool operator==(const SavedMark&) const = default;
  };
  SavedMark CurrentMark() const;

  LinkSettings& settings_;
  UserSide& user_;
  double displayScale_;
  MonitorLog log_;
  SystemClock clock_;
  AutoBackup backup_;
  Recorder recorder_;
  CaptureRun capture_;
  GatewayConfigState config_;
  FindSettings findSettings_;
  SavedMark saved_;
  std::int32_t listFileHeader_ = 100;
  ExchangeOptions exchange_;
  DiscoveryTarget discovery_;
  MonitorTableModel* model_;
  MonitorTableView* table_;
  int fontSize_ = 100;
  bool fontsApplied_ = false;
  bool followSuspended_ = false;
  bool sendEnabled_ = false;
  LinkState linkState_ = LinkState::Disconnected;
  bool backupFailureShown_ = false;  // the message box of this capture
  bool programmaticScroll_ = false;
  std::atomic<bool> refreshQueued_{false};
  DialogRunner runDialog_;
};

}  // namespace tarv::app
