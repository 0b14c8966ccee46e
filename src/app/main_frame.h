// CMainFrame: the main window with its menus, the toolbar "Commonly Used", the status bar, and
// the monitor view. It is also the user side of the engine: message boxes, file dialogs and
// the caption.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMap>

#include "app/monitor_view.h"
#include "core/user_side.h"
#include "link/link_settings.h"

class QAction;
class QToolBar;

namespace tarv::app {

class CWizard;
class StatusPanes;

// The file dialog's name filters for a choice: each label once, with its pattern.
QString NameFilters(const FileChoice& choice);

class CMainFrame final : public QMainWindow, public UserSide {
  Q_OBJECT

 public:
  // `user` answers for the user where given (tests); otherwise the window's own dialogs do.
  CMainFrame(LinkSettings& settings, double displayScale, UserSide* user = nullptr);
  ~CMainFrame() override;

  CTarviskView* View() { return view_; }
  QAction* Action(int command) const { return actions_.value(command); }
  QToolBar* ToolBar() const { return toolBar_; }
  StatusPanes* Panes() const { return panes_; }
  QString StatusText() const;
  // Shows the start-up wizard when config.ini beside the program asks for it.
  void ShowWizardIfWanted();
  CWizard* Wizard() const { return wizard_; }

  // UserSide.
  void ShowMessage(int stringId) override;
  void ShowText(const std::string& text) override;
  Answer Ask(int stringId) override;
  void SetCaption(const std::string& caption) override;
  bool PickGateway() override;
  void RunRestartWait() override;
  std::string ChooseSaveFile(const FileChoice& choice) override;
  std::string ChooseOpenFile(const FileChoice& choice) override;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  QAction* MakeAction(int command, const QString& text);
  void Run(int command);
  void UpdateCommands();
  void UpdateLockIndicators();
  void HelpCenter();
  void About();

  LinkSettings& settings_;
  double displayScale_;
  UserSide& user_;
  CTarviskView* view_;
  QToolBar* toolBar_ = nullptr;
  QLabel* message_ = nullptr;
  StatusPanes* panes_ = nullptr;
  QLabel* locks_[3] = {};
  QMap<int, QAction*> actions_;
  CWizard* wizard_ = nullptr;
};

}  // namespace tarv::app
