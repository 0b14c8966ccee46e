/*
 * Builds the main window around one session and a central table view, with menus, tool bar, status
 * bar and docks. Menu entries and tool buttons share one QAction per command number; triggering it
 * goes to Run, which calls the view, the session or the window itself and then recomputes what is
 * enabled. Unless another user side is passed in, the window also answers the session's questions
 * with message boxes and file dialogs. The parts must be built in order, as later ones look up
 * actions and docks made by earlier ones. Layout and the list of DBC files are kept in config.ini.
 */
#include "app/main_frame.h"

#include "app/signals_plot.h"
#include "app/texts.h"
#include "app/timeline_window.h"
#include "app/transactions_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/about_dlg.h"
#include "app/bus_view.h"
#include "app/by_id_view.h"
#include "app/dialogs.h"
#include "app/gateway_dialogs.h"
#include "app/icons.h"
#include "app/status_panes.h"
#include "app/timeline_window.h"
#include "app/wizard.h"
#include "files/program_folder.h"
#include "resources/string_table.h"

#ifdef TARV_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace tarv::app {
// Builds the filter string QFileDialog expects, with entries parted by ";;". A label "Text" with
// pattern "*.txt" becomes "Text (*.txt)". Entries keep the order of choice.filters, which
// ChooseSaveFile relies on to map a selected entry back to its pattern.
QString NameFilters(const FileChoice& choice) {
  QStringList filters;
  for (const FileFilter& f : choice.filters) {
    const QString label = QString::fromStdString(f.label);
    const QString pattern = QString::fromStdString(f.pattern);
    // A label that already ends in its pattern is shown as it stands; the dialog reads the
    // pattern from it.
    filters << (label.endsWith("(" + pattern + ")") ? label : label + " (" + pattern + ")");
  }
  return filters.join(";;");
}

// A null user makes the window its own user side. The session is built from user_ and the view
// from the session, so the class must declare these members in that order.
CMainFrame::CMainFrame(double displayScale, UserSide* user, SessionOptions options)
    : displayScale_(displayScale),
      user_(user != nullptr ? *user : *this),
      session_(std::make_unique<Session>(user_, *this, std::move(options))),
      view_(new CTarviskView(*session_, displayScale, this)) {
  setWindowTitle(Text(Str::CaptionUntitled));
  setWindowIcon(ApplicationIcon());
  setCentralWidget(view_);
  // BuildMenus takes the docks' toggle actions, BuildToolBar and BuildStatusBar look up actions
  // that BuildMenus made, and RestoreLayout needs the docks and bars in place as well as the
  // message label that loading a DBC file writes to. Moving one of these calls up would meet null
  // pointers.
  BuildDocks();
  BuildMenus();
  BuildToolBar();
  BuildStatusBar();
  RestoreLayout();
  connect(view_, &CTarviskView::CommandStateChanged, this, &CMainFrame::UpdateCommands);
  connect(view_, &CTarviskView::StatusMessage, this, [this](const QString& text) {
    message_->setText(text);
    message_->setToolTip(text);  // the pane may be narrower than the text
  });
  // The connection above reports only later changes, so the first enabling is done here, after
  // RestoreLayout has loaded the remembered DBC files.
  UpdateCommands();
  resize(1200, 760);
}

// The central widget is deleted by the base class destructor, which runs after this body, so the
// session has to be ended here by hand.
CMainFrame::~CMainFrame() {
  // The session's threads call the view until they end; the view outlives the session.
  session_.reset();
}

// Creates the action of a command and files it in actions_ under its number. Call it once per
// command: a second call would replace the entry, and UpdateCommands would no longer reach the
// first action.
QAction* CMainFrame::MakeAction(int command, const QString& text) {
  auto* action = new QAction(text, this);
  action->setObjectName(QString::number(command));
  const QString prompt = CommandText(command);
  // The prompt holds two parts split by a line break. "Open a log\nOpen" would give the status tip
  // "Open a log" and the tool tip "Open".
  action->setStatusTip(prompt.section('\n', 0, 0));
  action->setToolTip(prompt.section('\n', 1));
  const QIcon icon = CommandIcon(command, 32);
  if (!icon.isNull()) action->setIcon(icon);
  connect(action, &QAction::triggered, this, [this, command] { Run(command); });
  actions_.insert(command, action);
  return action;
}

void CMainFrame::BuildMenus() {
  QMenu* file = menuBar()->addMenu("File(&F)");
  // The menu names Ctrl+O and Ctrl+S, so the keys work too.
  QAction* open = MakeAction(CmdOpen, "Open(&O)...");
  open->setShortcut(QKeySequence("Ctrl+O"));
  file->addAction(open);
  QAction* save = MakeAction(CmdSave, "Save(&S)");
  save->setShortcut(QKeySequence("Ctrl+S"));
  file->addAction(save);
  file->addSeparator();
  // The CAN world's logs: candump, Vector ASC, PCAP-NG.
  import_ = file->addAction("Import...", view_, &CTarviskView::Import);
  import_->setObjectName("import");
  import_->setStatusTip("Fill the table from a candump, Vector ASC or PCAP-NG/PCAP log");
  export_ = file->addAction("Export...", view_, &CTarviskView::Export);
  export_->setObjectName("export");
  export_->setStatusTip(
      "Write the table as a candump, Vector ASC or PCAP-NG log, or a capture file");
  replay_ = file->addAction("Replay...", view_, &CTarviskView::Replay);
  replay_->setObjectName("replay");
  replay_->setStatusTip("Play a log to the gateway at its recorded timing (while capturing)");
  file->addSeparator();
  // The two timeline entries are not kept in members and UpdateCommands leaves them alone, so they
  // stay available during a capture.
  QAction* timeline = file->addAction("Open Timeline...", this, &CMainFrame::ChooseTimelineFiles);
  timeline->setObjectName("openTimeline");
  timeline->setStatusTip(
      "Browse capture files of any length as one table, in the order chosen, without loading them");
  QAction* timelineFolder =
      file->addAction("Open Timeline Folder...", this, &CMainFrame::ChooseTimelineFolder);
  timelineFolder->setObjectName("openTimelineFolder");
  timelineFolder->setStatusTip("Browse a folder of backups as one table, oldest first");
  file->addSeparator();
  QAction* loadDbc = file->addAction("Load DBC...", this, &CMainFrame::LoadDbc);
  loadDbc->setObjectName("loadDbc");
  loadDbc->setStatusTip("Decode the frames' signals with a DBC database, beside any loaded");
  showDbcWarnings_ = file->addAction("DBC Warnings...", this, &CMainFrame::ShowDbcWarnings);
  showDbcWarnings_->setObjectName("dbcWarnings");
  showDbcWarnings_->setStatusTip(
      "List what the loaded DBC files hold that was skipped or read with a warning");
  unloadDbc_ = file->addAction("Unload DBC Files", this, &CMainFrame::UnloadDbc);
  unloadDbc_->setObjectName("unloadDbc");
  unloadDbc_->setStatusTip("Stop decoding signals");
  file->addSeparator();
  file->addAction(MakeAction(CmdExit, "Exit(&X)"));

  QMenu* edit = menuBar()->addMenu("Edit(&E)");
  edit->addAction(MakeAction(CmdReset, "Refresh(&R)"));
  edit->addSeparator();
  edit->addAction(MakeAction(CmdFindFrame, "Find Frame(&F)"));

  QMenu* jump = menuBar()->addMenu("Jump to ...");
  jump->addAction(MakeAction(CmdNextFrame, "Next Frame"));
  jump->addAction(MakeAction(CmdPreviousFrame, "Previous Frame"));
  jump->addSeparator();
  jump->addAction(MakeAction(CmdFirstFrame, "First Frame"));
  jump->addAction(MakeAction(CmdLastFrame, "Last Frame"));
  jump->addSeparator();
  jump->addAction(MakeAction(CmdSpecifiedFrame, "Specified Frame"));

  QMenu* view = menuBar()->addMenu("View(&V)");
  QAction* toolBar = MakeAction(CmdToolBar, "Tool Bar(&T)");
  QAction* statusBarAction = MakeAction(CmdStatusBar, "Status Bar(&S)");
  view->addAction(toolBar);
  view->addAction(statusBarAction);
  // An action must be checkable before setChecked has an effect. The slots that show or hide the
  // bars are connected later, so this only sets the starting tick.
  toolBar->setCheckable(true);
  toolBar->setChecked(true);
  statusBarAction->setCheckable(true);
  statusBarAction->setChecked(true);
  view->addSeparator();
  view->addAction(MakeAction(CmdZoomIn, "Zoom In"));
  view->addAction(MakeAction(CmdZoomOut, "Zoom Out"));
  view->addAction(MakeAction(CmdFullView, "Full View"));
  view->addAction(MakeAction(CmdMaximumLines, "Maximum Number of Lines"));
  view->addSeparator();
  // The toggle actions belong to the docks and follow their visibility by themselves, so no
  // command number or case in Run is needed for them.
  view->addAction(byId_->toggleViewAction());
  view->addAction(bus_->toggleViewAction());
  transactions_->toggleViewAction()->setStatusTip(
      "Show or hide the diagnostics and J1939 messages the frames carry");
  view->addAction(transactions_->toggleViewAction());
  signalsAction_ = view->addAction("Signals...", this, &CMainFrame::ShowSignals);
  signalsAction_->setObjectName("signals");
  signalsAction_->setStatusTip("Plot signals of the loaded DBC files against time");
  wholeCapture_ = view->addAction("Whole Capture...", this, &CMainFrame::ShowWholeCapture);
  wholeCapture_->setObjectName("wholeCapture");
  wholeCapture_->setStatusTip(
      "Browse every backup this capture has written as one table, joined by each new one");

  QMenu* settings = menuBar()->addMenu("Settings(&S)");
  settings->addAction(MakeAction(CmdSearchDevice, "Search Device"));
  settings->addSeparator();
  QMenu* time = settings->addMenu("Time display format");
  time->addAction(MakeAction(CmdDetailedTime, "Detailed Time"));
  time->addSeparator();
  time->addAction(MakeAction(CmdIntervalTime, "Interval Time(S)"));
  settings->addSeparator();
  settings->addAction(MakeAction(CmdSend, "Send"));
  settings->addSeparator();
  settings->addAction(MakeAction(CmdIpSearch, "IP Search"));
  settings->addSeparator();
  settings->addAction(MakeAction(CmdChangeBaudRate, "Change Baud Rate"));

  QMenu* capture = menuBar()->addMenu("Capture(&C)");
  capture->addAction(MakeAction(CmdStartCapturing, "Start Capturing(&S)"));
  capture->addAction(MakeAction(CmdStopCapturing, "Stop Capturing(&E)"));

  QMenu* help = menuBar()->addMenu("Help(&H)");
  help->addAction(MakeAction(CmdAbout, "About Tarv(&A)..."));
  help->addAction(MakeAction(CmdHelpCenter, "Help Center(&H)"));
}

void CMainFrame::BuildToolBar() {
  toolBar_ = addToolBar(Text(Str::ToolBarTitle));
  // saveState and restoreState recognise a tool bar by its object name; with another name, a
  // stored layout would no longer apply to it.
  toolBar_->setObjectName("128");
  toolBar_->setMovable(false);
  const ToolbarGeometry geometry = ToolbarGeometryFor(displayScale_);
  toolBar_->setIconSize(QSize(geometry.image, geometry.image));
  const std::initializer_list<int> groups[] = {
      {CmdChangeBaudRate, CmdStartCapturing, CmdStopCapturing, CmdReset},
      {CmdOpen, CmdSave},
      {CmdFindFrame, CmdPreviousFrame, CmdNextFrame, CmdSpecifiedFrame, CmdFirstFrame,
       CmdLastFrame},
      {CmdZoomIn, CmdZoomOut, CmdFullView},
      {CmdDetailedTime, CmdIntervalTime},
      {CmdSend}};
  bool first = true;
  for (const auto& group : groups) {
    if (!first) toolBar_->addSeparator();
    first = false;
    for (int command : group) {
      // Each command in the groups needs an action from BuildMenus, because a missing one comes
      // back as null and is used on the next line.
      QAction* action = actions_.value(command);
      // Replaces the 32-pixel icon from MakeAction with one drawn at the tool bar's size. The menu
      // entry shares the action and so gets the same icon.
      action->setIcon(CommandIcon(command, geometry.image));
      toolBar_->addAction(action);
      // The tool bar creates the button when the action is added, so it can be looked up only
      // after that.
      if (auto* button = qobject_cast<QToolButton*>(toolBar_->widgetForAction(action))) {
        button->setFixedSize(geometry.button, geometry.button);
      }
    }
  }
  toolBar_->addSeparator();
  // The docks are of different classes, and the braced list needs a single element type, hence the
  // casts.
  for (QDockWidget* dock : {static_cast<QDockWidget*>(byId_), static_cast<QDockWidget*>(bus_)}) {
    QAction* action = dock->toggleViewAction();
    action->setIcon(
        DockIcon(dock == byId_ ? DockKind::FramesById : DockKind::BusStatistics, geometry.image));
    action->setStatusTip(dock == byId_ ? "Show or hide the frames by identifier"
                                       : "Show or hide the bus statistics and load");
    toolBar_->addAction(action);
    if (auto* button = qobject_cast<QToolButton*>(toolBar_->widgetForAction(action))) {
      button->setFixedSize(geometry.button, geometry.button);
    }
  }
  // This is what makes the menu entry work: Run has no case for CmdToolBar, so only the toggled
  // signal acts on the bar. The status bar's entry works the same way.
  connect(actions_.value(CmdToolBar), &QAction::toggled, toolBar_, &QToolBar::setVisible);
}

void CMainFrame::BuildStatusBar() {
  message_ = new QLabel(Text(Str::StatusReady), this);
  message_->setObjectName("messagePane");
  // The stretch of 1 gives the message pane the width that the other panes leave free.
  statusBar()->addWidget(message_, 1);
  panes_ = new StatusPanes(*view_, user_, *statusBar());
  const char* names[3] = {"CAP", "NUM", "SCRL"};
  for (int i = 0; i < 3; ++i) {
    locks_[i] = new QLabel(names[i], this);
    locks_[i]->setAlignment(Qt::AlignCenter);
    // All three labels reserve the width of the longest text, "SCRL", plus 12 pixels, so they have
    // the same minimum width.
    locks_[i]->setMinimumWidth(locks_[i]->fontMetrics().horizontalAdvance("SCRL") + 12);
    locks_[i]->setFrameShape(QFrame::StyledPanel);
    statusBar()->addPermanentWidget(locks_[i]);
  }
  connect(actions_.value(CmdStatusBar), &QAction::toggled, statusBar(), &QStatusBar::setVisible);
  UpdateLockIndicators();
}

QString CMainFrame::StatusText() const { return message_->text(); }

// Closing from the window frame and CmdExit both end here. The question comes first, so a refusal
// leaves the capture running; the layout is stored last, while the window is still open.
void CMainFrame::closeEvent(QCloseEvent* event) {
  // A cancelled or failed Save keeps the window, and the rows, open.
  if (!session_->MayDropRows()) return event->ignore();
  view_->StopCapture();
  SaveLayout();
  event->accept();
}

void CMainFrame::BuildDocks() {
  byId_ = new FramesByIdDock(*session_, this);
  bus_ = new BusStatisticsDock(*session_, this);
  transactions_ = new TransactionsDock(*session_, this);
  // A filter set in the view is passed on to both docks that show frames, and rows picked in the
  // transactions dock go back to the view to be shown.
  connect(view_, &CTarviskView::FilterChanged, byId_, &FramesByIdDock::SetDisplayFilter);
  connect(view_, &CTarviskView::FilterChanged, transactions_, &TransactionsDock::SetDisplayFilter);
  connect(transactions_, &TransactionsDock::RowsPicked, view_, &CTarviskView::ShowLogRows);
  addDockWidget(Qt::RightDockWidgetArea, byId_);
  addDockWidget(Qt::BottomDockWidgetArea, bus_);
  addDockWidget(Qt::BottomDockWidgetArea, transactions_);
  // Hidden until the user shows them; then they come back where they were left.
  byId_->hide();
  bus_->hide();
  transactions_->hide();
  // Shown for the first time beside the table, it takes room enough for its columns, leaving
  // the table room for its own; after that it opens as wide as it was left.
  connect(byId_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    // Sizing happens once per run. A floating dock returns before the flag is set, so the sizing
    // waits until the dock is shown attached to the window.
    if (!visible || byIdSized_ || byId_->isFloating()) return;
    byIdSized_ = true;
    byId_->Refresh();  // its columns as they will be shown
    // A stored width wins over the measured one. It is applied only on the right side; elsewhere
    // the dock keeps the place and size it already has.
    if (byIdWidth_ > 0) {
      if (dockWidgetArea(byId_) == Qt::RightDockWidgetArea) {
        resizeDocks({byId_}, {byIdWidth_}, Qt::Horizontal);
      }
      return;
    }
    // A window too narrow for the table and the columns side by side gets the dock under the
    // table, across the whole width.
    const int wanted = byId_->ColumnsWidth();
    // The dock stays on the right only if the table keeps at least kTableRoomPx beside it.
    if (wanted <= width() - kTableRoomPx) {
      resizeDocks({byId_}, {wanted}, Qt::Horizontal);
      return;
    }
    addDockWidget(Qt::BottomDockWidgetArea, byId_, Qt::Vertical);
    // Two fifths of the window's height: 304 pixels for a height of 760.
    resizeDocks({byId_}, {height() * 2 / 5}, Qt::Vertical);
  });
}

void CMainFrame::RestoreLayout() {
  const QString path = QString::fromStdString((ProgramFolders().settings / "config.ini").string());
  QSettings ini(path, QSettings::IniFormat);
  // With no stored state the array is empty, restoreState rejects it and the layout just built
  // stays. The width below is then 0, which the dock's first showing reads as "not stored".
  restoreState(ini.value("Layout/windowState").toByteArray());
  byIdWidth_ = ini.value("Layout/framesByIdWidth", 0).toInt();
  // Brings the menu tick in line with the restored tool bar. isHidden is used because the window
  // is not shown yet, and isVisible would be false for a bar that is merely waiting for it.
  actions_.value(CmdToolBar)->setChecked(!toolBar_->isHidden());
  // What a file that went meanwhile lacks is told in the message pane, not in a box at start.
  for (const QString& dbc : ini.value("Signals/dbcFiles").toStringList()) LoadDbcAt(dbc, false);
}

// Writes the session's whole list over the stored one. RestoreLayout does not call this, so a file
// that is absent at one start is still tried at the next, unless a load or unload rewrites the
// list in between.
void CMainFrame::RememberDbcFiles() {
  const QString path = QString::fromStdString((ProgramFolders().settings / "config.ini").string());
  QSettings ini(path, QSettings::IniFormat);
  QStringList files;
  for (const std::string& f : session_->DbcFiles()) files << QString::fromStdString(f);
  ini.setValue("Signals/dbcFiles", files);
}

void CMainFrame::LoadDbc() {
  const std::string path = session_->User().ChooseOpenFile(
      {{{"DBC databases (*.dbc)", "*.dbc"}, {"All files (*)", "*"}}, "", ""});
  // An empty path means that the dialog was cancelled.
  if (path.empty()) return;
  LoadDbcAt(QString::fromStdString(path), true);
  // What is stored comes from the session's list, not from the chosen path.
  RememberDbcFiles();
  UpdateCommands();
}

// Loads one database and sums up the result in the message pane, as "Loaded a.dbc: 3 messages, 12
// signals." for a file without problems. The box with details appears only when tellProblems is
// set and there are problems to tell, so the loads at start never open one.
void CMainFrame::LoadDbcAt(const QString& path, bool tellProblems) {
  const Session::DbcFileLoad load = session_->LoadDbcFile(path.toStdString());
  const QString name = QFileInfo(path).fileName();
  QString summary =
      load.loaded
          ? QString("Loaded %1: %2 messages, %3 signals")
                    .arg(name)
                    .arg(load.messageCount)
                    .arg(load.signalCount) +
                (load.fdMessageCount == 0
                     ? QString()
                     : QString(" (%1 CAN FD messages of more than 8 bytes, which "
                               "this bus does not carry)")
                           .arg(load.fdMessageCount)) +
                (load.problems.empty() ? QString(".")
                                       : QString("; %1 statements skipped or read with a warning "
                                                 "(File \u2192 DBC Warnings...).")
                                             .arg(load.problems.size()))
          : QString("Cannot load %1.").arg(name);
  message_->setText(summary);
  message_->setToolTip(summary);
  if (!tellProblems || load.problems.empty()) return;
  // The first problems tell what to mend; a file of thousands need not list them all.
  std::string text =
      load.loaded ? "Some of " + path.toStdString() + " could not be read:\n" : std::string();
  // At most 12 problems are listed. With 20 the box shows 12 and ends with "and 8 more"; with
  // exactly 12 the closing line is left out.
  const std::size_t shown = std::min<std::size_t>(load.problems.size(), 12);
  for (std::size_t i = 0; i < shown; ++i) text += load.problems[i] + "\n";
  if (shown < load.problems.size()) {
    text += "and " + std::to_string(load.problems.size() - shown) +
            " more: File \u2192 DBC Warnings... lists them all.";
  }
  session_->User().ShowText(text);
}

// A window of its own, not modal: the list stays beside the editor the file is mended in.
void CMainFrame::ShowDbcWarnings() {
  // The window is built on the first call and kept as a child of the frame. Its Close button only
  // hides it, so the pointer stays valid for later calls.
  if (dbcWarnings_ == nullptr) {
    dbcWarnings_ = new QDialog(this);
    dbcWarnings_->setObjectName("dbcWarningsWindow");
    dbcWarnings_->setWindowTitle("DBC Warnings");
    auto* layout = new QVBoxLayout(dbcWarnings_);
    auto* intro = new QLabel(dbcWarnings_);
    intro->setObjectName("dbcWarningCount");
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* list = new QPlainTextEdit(dbcWarnings_);
    list->setObjectName("dbcWarningList");
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dbcWarnings_);
    connect(buttons, &QDialogButtonBox::rejected, dbcWarnings_, &QDialog::reject);
    layout->addWidget(buttons);
    dbcWarnings_->resize(760, 420);
  }
  // Read afresh on each call, since UpdateCommands calls this method again to update a window that
  // is open. The label and the list are found by the object names given above, so the names in
  // both places must match.
  const std::vector<std::string> problems = session_->DbcProblems();
  dbcWarnings_->findChild<QLabel*>("dbcWarningCount")
      ->setText(QString("%1 statements of the loaded DBC files were skipped or read with a "
                        "warning:")
                    .arg(problems.size()));
  QString text;
  for (const std::string& p : problems) text += QString::fromStdString(p) + "\n";
  dbcWarnings_->findChild<QPlainTextEdit*>("dbcWarningList")->setPlainText(text.trimmed());
  dbcWarnings_->show();
  dbcWarnings_->raise();
  dbcWarnings_->activateWindow();
}

void CMainFrame::ShowSignals() {
  // One plot window is created on first use and kept; later calls bring the same one to the front.
  if (signals_ == nullptr) signals_ = new SignalsWindow(*session_, this);
  signals_->show();
  signals_->raise();
  signals_->activateWindow();
}

void CMainFrame::UnloadDbc() {
  // The session drops its files before the list is stored, so that config.ini records what is left
  // and the next start does not load them again.
  session_->UnloadDbcFiles();
  RememberDbcFiles();
  message_->setText("DBC files unloaded.");
  UpdateCommands();
}

void CMainFrame::SaveLayout() {
  const QString path = QString::fromStdString((ProgramFolders().settings / "config.ini").string());
  QSettings ini(path, QSettings::IniFormat);
  ini.setValue("Layout/windowState", saveState());
  // Without a sizing in this run the dock's width is not one the user has seen, so the value from
  // an earlier run is left as it is.
  if (byIdSized_) ini.setValue("Layout/framesByIdWidth", byId_->width());
}

bool CMainFrame::event(QEvent* event) {
  // Status tips go to the message label instead of QStatusBar's own temporary message, which would
  // hide the label while it shows. Returning true keeps the base class from handling the tip too.
  // An empty tip, sent when the pointer leaves an entry, brings the idle message.
  if (event->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    message_->setText(tip.isEmpty() ? Text(Str::IdleMessage) : tip);
    return true;
  }
  // The lock keys may have been pressed while another window had the focus, and no key event for
  // that arrives here.
  if (event->type() == QEvent::WindowActivate) UpdateLockIndicators();
  return QMainWindow::event(event);
}

void CMainFrame::keyReleaseEvent(QKeyEvent* event) {
  UpdateLockIndicators();
  QMainWindow::keyReleaseEvent(event);
}

// Shows each lock as an enabled or greyed label. If no X11 display can be asked, state stays 0 and
// all three are grey.
void CMainFrame::UpdateLockIndicators() {
  unsigned state = 0;
#ifdef TARV_HAVE_X11
  // The interface is null when Qt runs on another platform than X11, such as Wayland, even in a
  // build with X11 support.
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
    if (Display* display = x11->display()) XkbGetIndicatorState(display, XkbUseCoreKbd, &state);
  }
#endif
  // Caps Lock, Num Lock and Scroll Lock are the first three keyboard indicators.
  for (int i = 0; i < 3; ++i) locks_[i]->setEnabled((state >> i) & 1u);
}

// Recomputes what is enabled from one snapshot of the view's state and from the session's DBC and
// backup lists. Run calls it after each command, and other code that changes these must see to it
// as well, or entries keep their old state.
void CMainFrame::UpdateCommands() {
  const CommandState state = view_->State();
  for (auto it = actions_.begin(); it != actions_.end(); ++it) {
    it.value()->setEnabled(CommandEnabled(it.key(), state));
  }
  import_->setEnabled(CommandEnabled(CmdOpen, state));
  // Export needs rows to write and a capture that has stopped.
  export_->setEnabled(state.tableRows > 0 && !state.capturing);
  // A replay sends, so it needs what sending needs: a capture under way.
  replay_->setEnabled(CommandEnabled(CmdSend, state));
  unloadDbc_->setEnabled(!session_->DbcFiles().empty());
  showDbcWarnings_->setEnabled(!session_->DbcProblems().empty());
  // A warnings window left open is filled again, so its list follows a load or unload.
  if (dbcWarnings_ != nullptr && dbcWarnings_->isVisible()) ShowDbcWarnings();
  signalsAction_->setEnabled(!session_->DbcFiles().empty());
  // Available as soon as a capture runs, even before its first backup is written, and afterwards
  // for as long as there are backup files.
  wholeCapture_->setEnabled(state.capturing || !session_->Backup().CaptureFiles().empty());
}

// Opens the given files, in the order given, in a new window, and returns null after telling the
// error if they cannot be opened.
TimelineWindow* CMainFrame::OpenTimeline(const QStringList& paths) {
  auto* window = new TimelineWindow(this);
  // The flag makes a window of its own out of what would otherwise be a child drawn inside the
  // frame; the frame still owns it.
  window->setWindowFlag(Qt::Window);
  // A function is passed rather than a decoder, so the window can ask for the current one after
  // DBC files are loaded or unloaded.
  window->SetDecoderSource([this] { return session_->Decoder(); });
  QString error;
  if (!window->OpenFiles(paths, error)) {
    delete window;
    session_->User().ShowText(error.toStdString());
    return nullptr;
  }
  window->show();
  return window;
}

TimelineWindow* CMainFrame::ShowWholeCapture() {
  auto* window = new TimelineWindow(this);
  window->setWindowFlag(Qt::Window);
  window->SetDecoderSource([this] { return session_->Decoder(); });
  // The functions below hold references into the session, so they may be called only while
  // session_ exists.
  AutoBackup& backup = session_->Backup();
  MonitorLog& log = session_->Log();
  // The first function is asked for the file list when it is needed, so backups written later can
  // join. The other two give the row count and the cell text of the log in memory.
  window->FollowCapture([&backup] { return backup.CaptureFiles(); },
                        {[&log] { return static_cast<std::uint64_t>(log.RowCount()); },
                         [&log](std::uint64_t index, Column column, std::string& out) {
                           return log.RowText(static_cast<std::size_t>(index), column, out);
                         }});
  window->show();
  return window;
}

void CMainFrame::ChooseTimelineFiles() {
  const QStringList paths = QFileDialog::getOpenFileNames(
      this, "Open Timeline", QString::fromStdString(session_->Backup().Folder().string()),
      "Capture files (*.txt);;All files (*)");
  if (paths.isEmpty()) return;
  // Backups and parts of a capture are named so that their order is their names'.
  QStringList ordered;
  // Puts the selection in the order of FolderFiles, using the folder of the first path. If that
  // lists a.txt before b.txt, choosing b.txt and a.txt opens a.txt first.
  for (const QString& path : TimelineWindow::FolderFiles(QFileInfo(paths[0]).absolutePath())) {
    if (paths.contains(path)) ordered << path;
  }
  // Chosen files that FolderFiles did not list would be lost by the step above; they are added at
  // the end in the order of the dialog.
  for (const QString& path : paths) {
    if (!ordered.contains(path)) ordered << path;
  }
  OpenTimeline(ordered);
}

void CMainFrame::ChooseTimelineFolder() {
  const QString folder = QFileDialog::getExistingDirectory(
      this, "Open Timeline Folder", QString::fromStdString(session_->Backup().Folder().string()));
  if (folder.isEmpty()) return;
  const QStringList files = TimelineWindow::FolderFiles(folder);
  // Told here because a folder without capture files is not a cancelled choice, which returns
  // silently above.
  if (files.isEmpty()) {
    session_->User().ShowText(("The folder " + folder + " holds no capture file.").toStdString());
    return;
  }
  OpenTimeline(files);
}

// The single place where triggered commands arrive, from menu and tool bar alike. Entries with
// their own slots, such as Import or Load DBC, do not pass through it.
void CMainFrame::Run(int command) {
  switch (command) {
    case CmdOpen: view_->Open(); break;
    case CmdSave: view_->Save(); break;
    // This goes through closeEvent, so the window may stay open if the rows may not be dropped.
    case CmdExit: close(); break;
    case CmdReset: view_->Reset(); break;
    case CmdStartCapturing: view_->StartCapture(); break;
    case CmdStopCapturing: view_->StopCapture(); break;
    // The jump commands share one method, which tells them apart by the command number; the zoom
    // commands below do the same.
    case CmdNextFrame:
    case CmdPreviousFrame:
    case CmdFirstFrame:
    case CmdLastFrame:
    case CmdSpecifiedFrame: view_->Navigate(command); break;
    case CmdZoomIn:
    case CmdZoomOut:
    case CmdFullView: view_->Zoom(command); break;
    case CmdMaximumLines: view_->MaximumLines(); break;
    case CmdDetailedTime: view_->SetDetailedTime(true); break;
    case CmdIntervalTime: view_->SetDetailedTime(false); break;
    case CmdIpSearch: view_->IpSearch(); break;
    case CmdSearchDevice:
      session_->PickGateway();
      UpdateCommands();
      break;
    case CmdChangeBaudRate: view_->ChangeBaudRate(); break;
    case CmdFindFrame: view_->FindFrame(); break;
    case CmdSend: view_->Send(); break;
    case CmdHelpCenter: HelpCenter(); break;
    case CmdAbout: About(); break;
    // CmdToolBar and CmdStatusBar end here on purpose: their toggled signals do the work.
    default: break;
  }
  UpdateCommands();
}

void CMainFrame::HelpCenter() {
  auto guide = ShippedFile("Tarv.html");
  // With no guide found, a path is still made up so that opening fails with a file name to show.
  if (guide.empty()) guide = ProgramFolder() / "Tarv.html";  // named in the message
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(guide.string())))) {
    ShowText("The user guide could not be opened:\n" + guide.string());
  }
}

void CMainFrame::About() {
  CAboutDlg dialog(this);
  view_->RunDialog(dialog);
}

void CMainFrame::ShowWizardIfWanted() {
  const QString path = QString::fromStdString((ProgramFolders().settings / "config.ini").string());
  if (!WizardWanted(path)) return;
  wizard_ = new CWizard(path, displayScale_, this);
  // show returns at once, unlike exec, so the caller goes on to show the main window while the
  // wizard is open.
  wizard_->show();
}

void CMainFrame::ShowMessage(Str id) { ShowText(Text(id).toStdString()); }

// The box is modal, so the call returns only after the user has closed it.
void CMainFrame::ShowText(const std::string& text) {
  QMessageBox::information(this, "Tarv", QString::fromStdString(text));
}

Answer CMainFrame::Ask(Str id) {
  switch (QMessageBox::question(this, "Tarv", Text(id),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Closing the box or pressing Escape counts as Cancel, so a question left unanswered is never
    // taken for a No.
    default: return Answer::Cancel;
  }
}

void CMainFrame::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

bool CMainFrame::PickGateway() { return view_->RunSearch(); }

void CMainFrame::RunRestartWait() {
  CdlgWaiting waiting(this);
  // Blocks the caller until the dialog ends, while its nested event loop keeps the window's events
  // going.
  waiting.exec();
}

std::string CMainFrame::ChooseSaveFile(const FileChoice& choice) {
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(NameFilters(choice));
  dialog.setDefaultSuffix(QString::fromStdString(choice.defaultExtension));
  // A name typed without an extension takes the one of the file type chosen.
  const QStringList filters = NameFilters(choice).split(";;");
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& selected) {
    // Filters were joined and split in the order of choice.filters, so the position of the
    // selected text is also the index of its pattern.
    const qsizetype index = filters.indexOf(selected);
    if (index < 0) return;
    const QString pattern =
        QString::fromStdString(choice.filters[static_cast<std::size_t>(index)].pattern);
    // Takes the first pattern and what follows its dot: "*.asc *.txt" gives "asc". A bare "*"
    // gives an empty suffix, so nothing is added to the typed name.
    dialog.setDefaultSuffix(pattern.section(' ', 0, 0).section('.', 1));
  });
  dialog.selectFile(QString::fromStdString(choice.initialName));
  // An empty string tells the caller that nothing was chosen.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constLast().toStdString();
}

std::string CMainFrame::ChooseOpenFile(const FileChoice& choice) {
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Allows several files to be marked, although a single path is returned.
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(NameFilters(choice));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constLast().toStdString();  // the last of a selection is read
}

}  // namespace tarv::app
