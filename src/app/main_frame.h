// CMainFrame: the main window with its menus, the toolbar "Commonly Used", the status bar, and
// the monitor view. It holds the session and is its user side (message boxes, file dialogs and
// the caption) and its table side, which it hands to the view.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMap>

#include <memory>
#include "app/monitor_view.h"
#include "core/table_side.h"
#include "core/user_side.h"
#include "session/session.h"

#include <QStringList>

class QAction;
class QDialog;
class QToolBar;

namespace tarv::app {

class CWizard;
class FramesByIdDock;
class BusStatisticsDock;
class TransactionsDock;
class SignalsWindow;
class TimelineWindow;
class StatusPanes;

// The file dialog's name filters for a choice: each label once, with its pattern.
QString NameFilters(const FileChoice& choice);

class CMainFrame final : public QMainWindow, public UserSide, public TableSide {
  Q_OBJECT

 public:
  // `user` answers for the user where given (tests); otherwise the window's own dialogs do.
  CMainFrame(double displayScale, UserSide* user = nullptr, SessionOptions options = {});
  ~CMainFrame() override;

  Session& GetSession() { return *session_; }
  CTarviskView* View() { return view_; }
  QAction* Action(int command) const { return actions_.value(command); }
  QToolBar* ToolBar() const { return toolBar_; }
  StatusPanes* Panes() const { return panes_; }
  FramesByIdDock* ById() const { return byId_; }
  BusStatisticsDock* Bus() const { return bus_; }
  TransactionsDock* Transactions() const { return transactions_; }
  SignalsWindow* Signals() const { return signals_; }
  // File -> Open Timeline...: the files as one timeline in a window of its own; nothing, with
  // the reason told, when one cannot be opened.
  TimelineWindow* OpenTimeline(const QStringList& paths);
  // View -> Whole Capture: the capture's backups as they are written.
  TimelineWindow* ShowWholeCapture();
  QString StatusText() const;
  // Shows the start-up wizard when config.ini beside the program asks for it.
  void ShowWizardIfWanted();
  CWizard* Wizard() const { return wizard_; }

  // UserSide.
  void ShowMessage(Str id) override;
  void ShowText(const std::string& text) override;
  Answer Ask(Str id) override;
  void SetCaption(const std::string& caption) override;
  bool PickGateway() override;
  void RunRestartWait() override;
  std::string ChooseSaveFile(const FileChoice& choice) override;
  std::string ChooseOpenFile(const FileChoice& choice) override;

  // TableSide, from any thread.
  void SetTableRowCount(std::uint32_t rows) override { view_->SetTableRowCount(rows); }
  void RefreshTable() override { view_->RefreshTable(); }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  void BuildDocks();
  // The docks' places and whether they are shown, kept in config.ini between runs.
  void RestoreLayout();
  void SaveLayout();
  // File -> Load DBC... and Unload DBC Files; the files loaded are loaded again at the next run.
  void LoadDbc();
  void LoadDbcAt(const QString& path, bool tellProblems);
  void UnloadDbc();
  void ShowDbcWarnings();
  void ShowSignals();
  void ChooseTimelineFiles();
  void ChooseTimelineFolder();
  void RememberDbcFiles();
  QAction* MakeAction(int command, const QString& text);
  void Run(int command);
  void UpdateCommands();
  void UpdateLockIndicators();
  void HelpCenter();
  void About();

  double displayScale_;
  UserSide& user_;
  std::unique_ptr<Session> session_;
  CTarviskView* view_;
  QToolBar* toolBar_ = nullptr;
  QLabel* message_ = nullptr;
  QAction* import_ = nullptr;
  QAction* export_ = nullptr;
  QAction* replay_ = nullptr;
  QAction* unloadDbc_ = nullptr;
  QAction* showDbcWarnings_ = nullptr;
  QDialog* dbcWarnings_ = nullptr;  // made when first asked for
  QAction* signalsAction_ = nullptr;
  QAction* wholeCapture_ = nullptr;
  SignalsWindow* signals_ = nullptr;  // made when first shown
  StatusPanes* panes_ = nullptr;
  FramesByIdDock* byId_ = nullptr;
  // The first show of Frames by ID sizes it once: to the width it was left at, else to its
  // columns, always leaving the table this much.
  static constexpr int kTableRoomPx = 420;
  bool byIdSized_ = false;
  int byIdWidth_ = 0;
  BusStatisticsDock* bus_ = nullptr;
  TransactionsDock* transactions_ = nullptr;
  QLabel* locks_[3] = {};
  QMap<int, QAction*> actions_;
  CWizard* wizard_ = nullptr;
};

}  // namespace tarv::app
