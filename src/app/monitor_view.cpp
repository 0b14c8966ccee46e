/*
 * Joins the session to the capture table: it shows the log's rows through the filter, follows the
 * newest row, tracks the link's state and runs the commands and their dialogs. Row counts,
 * refreshes, link events and backup messages are queued to the view's own thread. There
 * ApplyRowCount and ApplyRefresh call SyncRows, which brings the model in step with the log.
 * Scrolling done by the code goes through ScrollTo, so that only the user's own scrolling changes
 * whether the table follows. CommandStateChanged tells listeners to read State again.
 */
#include "app/monitor_view.h"
#include "app/texts.h"

#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/dialogs.h"
#include "app/replay_dlg.h"
#include "app/send_can.h"
#include "resources/string_table.h"

namespace tarv::app {
namespace {

// Room beside a cell's text (the view draws it 4 pixels in from each side) and a title's.
constexpr int kCellPadding = 12;
constexpr int kTitlePadding = 20;

// The size comes in tenths of a point, so 100 is 10 points. The families are tried in order until
// one is installed.
QFont TableFont(int tenthsOfPoint) {
  QFont font;
  font.setFamilies({"SimSun", "Noto Sans Mono CJK SC", "DejaVu Sans"});
  font.setPointSizeF(tenthsOfPoint / 10.0);
  return font;
}

}  // namespace

CTarviskView::CTarviskView(Session& session, double displayScale, QWidget* parent)
    : QWidget(parent),
      session_(session),
      displayScale_(displayScale),
      filterBar_(new FilterBar(this)),
      model_(new MonitorTableModel(session.Log(), shown_, this)),
      table_(new MonitorTableView(this)) {
  setObjectName("101");
  // Saving before the table is emptied offers the shown rows only while a filter hides some.
  session_.SetSaveBeforeDrop([this] { return Save(); });
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor(0, 128, 192));
  setPalette(background);

  table_->setObjectName("1001");
  table_->setModel(model_);
  QPalette colours = table_->palette();
  colours.setColor(QPalette::Base, QColor(84, 106, 173));
  colours.setColor(QPalette::Text, Qt::white);
  table_->setPalette(colours);
  // Only after setModel, since the header has no sections to size before it knows the model's
  // columns.
  FitColumns();

  filterBar_->setAutoFillBackground(true);
  filterBar_->setBackgroundRole(QPalette::Button);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 3, 3);
  layout->setSpacing(0);
  layout->addWidget(filterBar_);
  layout->addWidget(table_);
  connect(filterBar_, &FilterBar::FilterChanged, this, &CTarviskView::ApplyFilter);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &MonitorTableView::customContextMenuRequested, this, &CTarviskView::ShowRowMenu);

  // The bar also reports changes made by the code, so UserScrolled has to tell them apart by
  // programmaticScroll_.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { UserScrolled(); });
  connect(table_, &MonitorTableView::clicked, this, [this] {
    emit StatusMessage(Text(Str::MonitoredAddress) +
                       QString::fromStdString(session_.Settings().gatewayAddress));
  });
  // The text is copied into the queued call and handled on the view's thread. With the view as its
  // context object, a call still waiting when the view is destroyed is dropped.
  session_.Backup().SetFailureHandler([this](const std::string& message) {
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(message)] { ShowBackupFailure(text); },
        Qt::QueuedConnection);
  });
  // Told in the status bar only, where a failure also gets a message box.
  session_.Backup().SetPruneHandler([this](const std::string& message) {
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(message)] { emit StatusMessage(text); },
        Qt::QueuedConnection);
  });
  // The gateway is read again after a restart changed its baud rate; what it answers is taken
  // over here, on the thread the windows read the configuration on.
  auto* reread = new QTimer(this);
  connect(reread, &QTimer::timeout, this, [this] {
    if (session_.TakeGatewayReread()) emit CommandStateChanged();
  });
  reread->start(250);
  session_.AddLinkObserver([this](const LinkEvent& event) {
    QMetaObject::invokeMethod(
        this, [this, event] { LinkEnded(event); }, Qt::QueuedConnection);
  });
}

CTarviskView::~CTarviskView() = default;

// The dialogs opened in this file are run through here, so a runDialog_ that is set answers in
// place of exec.
int CTarviskView::RunDialog(QDialog& dialog) {
  return runDialog_ ? runDialog_(dialog) : dialog.exec();
}

// Queued even when called on the view's own thread, so counts and refreshes posted by one thread
// are applied in the order it made them.
void CTarviskView::SetTableRowCount(std::uint32_t rows) {
  QMetaObject::invokeMethod(
      this, [this, rows] { ApplyRowCount(static_cast<int>(rows)); }, Qt::QueuedConnection);
}

void CTarviskView::RefreshTable() {
  // One refresh in the queue is enough: it reads the count when it runs.
  if (refreshQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the refresh reads the count. Were it cleared afterwards, a request made
        // in between would be swallowed, and its rows would wait for the next one.
        refreshQueued_ = false;
        ApplyRefresh();
      },
      Qt::QueuedConnection);
}

// Works because the scroll bar emits valueChanged before setValue or setRange returns. Calls must
// not be nested: the inner one would clear the flag for the rest of the outer one.
void CTarviskView::ScrollTo(const std::function<void()>& scroll) {
  programmaticScroll_ = true;
  scroll();
  programmaticScroll_ = false;
}

void CTarviskView::ApplyRowCount(int rows) {
  // A new count changes the scroll range, which can move the bar's value by itself; without
  // ScrollTo that would pass for the user's scrolling.
  ScrollTo([&] { SyncRows(rows); });
  emit CommandStateChanged();
}

void CTarviskView::ApplyRefresh() {
  ScrollTo([&] {
    SyncRows(static_cast<int>(session_.Log().RowCount()));
    if (!followSuspended_ && !menuOpen_) table_->scrollToBottom();
  });
  emit CommandStateChanged();
}

// With a filter on, logRows is not used: the count is that of the rows the filter lets through.
void CTarviskView::SyncRows(int logRows) {
  if (!Filtering()) {
    model_->SetRowCount(logRows);
    return;
  }
  bool rebuilt = false;
  {
    // Held for the update alone and released before the model announces its rows to the table.
    MonitorLog::Locked locked = session_.Log().Lock();
    rebuilt = shown_.Update(locked.ActiveRows(), locked.Generation());
  }
  const int rows = static_cast<int>(shown_.size());
  // A rebuilt list can hold other rows in the same number, say 50 before and 50 after. SetRowCount
  // would take that for no change, so the model is reset.
  if (rebuilt) {
    model_->ResetRows(rows);
  } else {
    model_->SetRowCount(rows);
  }
}

void CTarviskView::ApplyFilter(const DisplayFilter& filter) {
  shown_.SetFilter(filter);
  ScrollTo([&] {
    if (Filtering()) {
      // The count given does not matter here, as SyncRows reads the log itself while filtering.
      SyncRows(0);
    } else {
      shown_.Clear();
      // A reset and not SetRowCount, which does nothing when the filter taken off had let every
      // row through and the count is the same.
      model_->ResetRows(static_cast<int>(session_.Log().RowCount()));
    }
    if (!followSuspended_) table_->scrollToBottom();
  });
  emit FilterChanged(filter);
  emit CommandStateChanged();
}

void CTarviskView::ShowRowMenu(const QPoint& at) {
  const int row = table_->rowAt(at.y());
  if (row < 0) return;
  RowKey key;
  {
    MonitorLog::Locked locked = session_.Log().Lock();
    const std::uint32_t source = shown_.SourceRow(static_cast<std::size_t>(row));
    // The table may still show a row the log has dropped since the last refresh; its key is then
    // not read.
    if (source < locked.ActiveRows().size()) locked.ActiveRows().Keys(source, source + 1, &key);
  }
  // Extended identifiers with all eight digits, so that the filter reads them as extended.
  const std::uint32_t id = key.value & ~(RowKey::kExtendedFlag | RowKey::kRemoteFlag);
  // An extended 123 becomes "00000123", a standard one "123".
  const QString idText = key.value & RowKey::kExtendedFlag ? QString::asprintf("%08X", id)
                                                           : QString::asprintf("%X", id);
  QMenu menu(this);
  QAction* only = menu.addAction("Show only this ID");
  QAction* hide = menu.addAction("Hide this ID");
  only->setEnabled(key.frame);
  hide->setEnabled(key.frame);
  // The row stays where it was while the menu is open: rows that arrive meanwhile do not
  // scroll the table under the menu.
  menuOpen_ = true;
  const QAction* chosen = menu.exec(table_->viewport()->mapToGlobal(at));
  menuOpen_ = false;
  const QString text = QString::fromStdString(filterBar_->Filter().Text()).trimmed();
  if (chosen == only) filterBar_->SetText(idText);
  // Hiding adds to the filter in force, while showing only one ID replaces it: "!100" and a hidden
  // 200 give "!100, !200". A menu closed without a choice returns null and matches neither action.
  if (chosen == hide) filterBar_->SetText(text.isEmpty() ? "!" + idText : text + ", !" + idText);
}

void CTarviskView::UserScrolled() {
  if (programmaticScroll_) return;
  // The last row is on the page exactly when the view is scrolled to its end.
  const QScrollBar* bar = table_->verticalScrollBar();
  // With a maximum of 970, stopping at 969 suspends following, and coming back to 970 takes it up
  // again.
  followSuspended_ = bar->value() < bar->maximum();
}

// The first value is already true while StartCapture is still connecting, whereas the last asks
// the capture itself. The row count is the table's, so a filter lowers it.
CommandState CTarviskView::State() const {
  return {starting_ || session_.Capturing(), sendEnabled_,
          session_.Recording().GetTimeDisplayFormat() == TimeDisplayFormat::Detailed,
          static_cast<std::uint32_t>(model_->rowCount()), session_.Capture().Capturing()};
}

void CTarviskView::SetLink(LinkState state) {
  linkState_ = state;
  emit LinkStateChanged();
}

QString CTarviskView::LinkPeer() const {
  const LinkSettings& settings = session_.Settings();
  return QString::fromStdString(settings.gatewayAddress + ":" + settings.gatewayPort);
}

void CTarviskView::LinkEnded(const LinkEvent& event) {
  // A refused stranger leaves the running capture, the link state and sending as they are.
  if (event.kind == LinkEvent::Kind::ForeignConnection) {
    emit StatusMessage("Refused a connection from " + QString::fromStdString(event.peer) +
                       ": it is not the gateway.");
    return;
  }
  // The capture ended on its own; nothing can be sent on the closed link.
  if (session_.Capturing()) return;  // an event of a capture already replaced
  sendEnabled_ = false;
  // A text here means a baud rate change is under way, so the gateway closing the link is its
  // restart and not a loss.
  const bool restarting = !session_.ConfigState().changingToText.empty();
  SetLink(event.kind != LinkEvent::Kind::ClosedByGateway ? LinkState::ClosedAfterWriteCut
          : restarting                                   ? LinkState::ClosedForRestart
                                                         : LinkState::ClosedByGateway);
  emit CommandStateChanged();
}

// The signal goes out for each failure, the message box only for the first one of a capture;
// StartCapture allows it again.
void CTarviskView::ShowBackupFailure(const QString& text) {
  emit BackupFailed(text);
  if (backupFailureShown_) return;
  // Set before the box is shown: a box that runs its own event loop would let the next queued
  // failure in and open a second one.
  backupFailureShown_ = true;
  session_.User().ShowText(text.toStdString());
}

void CTarviskView::StartCapture() {
  if (session_.Capturing()) return;
  backupFailureShown_ = false;
  SetLink(LinkState::Connecting);
  followSuspended_ = false;  // a new capture shows its newest rows
  // Stop and Send wait for the link: nothing runs to stop, and nothing can be sent, while the
  // device search or the connection is under way.
  starting_ = true;
  // Told before StartCapturing is called, so that the commands already follow starting_ while it
  // works.
  emit CommandStateChanged();
  sendEnabled_ = session_.StartCapturing();
  starting_ = false;
  SetLink(sendEnabled_ ? LinkState::Capturing : LinkState::Disconnected);
  // Called directly and not queued. It also emits CommandStateChanged, which lets the commands see
  // the end of starting_.
  ApplyRowCount(static_cast<int>(session_.Log().RowCount()));
}

void CTarviskView::StopCapture() {
  const bool wasCapturing = session_.Capturing();
  session_.StopCapturing();
  sendEnabled_ = false;
  // When the link had already ended by itself, the state LinkEnded set stays, so the reason
  // remains on show.
  if (wasCapturing) SetLink(LinkState::Disconnected);
  emit CommandStateChanged();
}

void CTarviskView::Reset() {
  // A reset that did not take place leaves the table alone.
  if (session_.Reset()) ApplyRowCount(0);
}

// The widest text a column can hold, in the words of the string table where it has them.
static QStringList WidestTexts(Column column) {
  const auto word = [](Str id) { return Text(id); };
  switch (column) {
    case Column::Number: return {"99999999"};
    case Column::Direction: return {word(Str::Receive), word(Str::Send)};
    case Column::TimeStamp: return {"2088.12.28.23.58.58.888", "4294967.295"};
    // In a proportional font the digits differ in width, so several candidates are given and
    // FitColumns takes the widest.
    case Column::CanId: return {"1FFFFFFF", "DDDDDDDD", "88888888"};
    case Column::Format: return {word(Str::DataFrame), word(Str::RemoteFrame)};
    case Column::IdType: return {word(Str::Standard), word(Str::Extended)};
    case Column::DataLength: return {"8"};
    case Column::Data:
      return {"FF FF FF FF FF FF FF FF", "DD DD DD DD DD DD DD DD", "88 88 88 88 88 88 88 88"};
  }
  return {};
}

// Every column is as wide as its scaled base width, its longest possible text in the table's
// font and its title in the header's font, so zooming never cuts a text; a table wider than
// the window scrolls sideways.
void CTarviskView::FitColumns() {
  const QFontMetrics cells(table_->font());
  const QFontMetrics titles(table_->horizontalHeader()->font());
  for (int c = 0; c < kColumnCount; ++c) {
    const auto column = static_cast<Column>(c);
    int width = ScaledWidth(ColumnInfoOf(column).baseWidth, displayScale_);
    for (const QString& text : WidestTexts(column)) {
      // A scaled base width of 60, a text of 70 and a title of 50 pixels give the larger of 60, 82
      // and 70, so 82.
      width = std::max(width, cells.horizontalAdvance(text) + kCellPadding);
    }
    width =
        std::max(width, titles.horizontalAdvance(Text(ColumnInfoOf(column).title)) + kTitlePadding);
    // For the last column this is the least width; the table widens it further when there is room.
    table_->setColumnWidth(c, width);
  }
}

// Both fonts must be in place before FitColumns, which measures with them. The new table font also
// makes the table work out its row height again.
void CTarviskView::ApplyFonts() {
  const QFont font = TableFont(fontSize_);
  table_->setFont(font);
  model_->SetHeaderFont(TableFont(100));
  // Set after the table's font, which child widgets inherit, so the header stays at 10 points at
  // any zoom. The model gets the same font because the header asks it for one when drawing titles.
  table_->horizontalHeader()->setFont(TableFont(100));
  FitColumns();
  table_->hide();  // laid out and drawn anew
  table_->show();
}

void CTarviskView::Zoom(int command) {
  fontSize_ = ZoomedFontSize(command, fontSize_);
  ApplyFonts();
}

void CTarviskView::SetDetailedTime(bool detailed) {
  session_.Recording().SetTimeDisplayFormat(detailed ? TimeDisplayFormat::Detailed
                                                     : TimeDisplayFormat::Interval);
  emit CommandStateChanged();
}

bool CTarviskView::UnsavedRows() const { return session_.UnsavedRows(); }

// This is also what the session calls before the table is emptied. False covers a cancelled
// question as well as a save that did not happen.
bool CTarviskView::Save() {
  if (!Filtering()) return session_.Save();
  const std::optional<bool> shownOnly = AskShownRowsOnly(
      this, [this](QDialog& box) { return RunDialog(box); }, static_cast<std::size_t>(ShownRows()),
      session_.Log().RowCount());
  if (!shownOnly) return false;
  // A DisplayFilter made without a text lets every row through, so it stands for the whole
  // capture.
  return session_.Save(*shownOnly ? Filter() : DisplayFilter{});
}

void CTarviskView::Open() {
  if (session_.Open()) followSuspended_ = false;
  emit CommandStateChanged();
}

void CTarviskView::Import() {
  const Session::LogTransfer result = session_.Import();
  if (result.done) {
    followSuspended_ = false;
    emit StatusMessage(QString::fromStdString(result.summary));
  }
  emit CommandStateChanged();
}

void CTarviskView::Export() {
  // Stays the filter that passes all rows unless the user picks the shown rows only.
  DisplayFilter rows;
  if (Filtering()) {
    const std::optional<bool> shownOnly = AskShownRowsOnly(
        this, [this](QDialog& box) { return RunDialog(box); },
        static_cast<std::size_t>(ShownRows()), session_.Log().RowCount());
    if (!shownOnly) return;
    if (*shownOnly) rows = Filter();
  }
  const Session::LogTransfer result = session_.Export(rows);
  if (result.done) emit StatusMessage(QString::fromStdString(result.summary));
}

// No value means the dialog was cancelled, which Navigate keeps apart from a text left empty.
std::optional<std::string> CTarviskView::AskFrameNumber() {
  SetGoRow dialog(this);
  if (RunDialog(dialog) != QDialog::Accepted) return std::nullopt;
  return dialog.FrameNumberText().toStdString();
}

void CTarviskView::Navigate(int command) {
  std::string entered;
  if (command == CmdSpecifiedFrame) {
    const auto text = AskFrameNumber();
    if (!text) return;
    entered = *text;
  }
  const int rows = model_->rowCount();
  // The outer bounds of the whole selection: ranges 4 to 6 and 10 to 12 give 4 and 12. With
  // nothing selected both stay without a value.
  std::optional<int> lowest, highest;
  for (const QItemSelectionRange& range : table_->selectionModel()->selection()) {
    lowest = std::min(lowest.value_or(range.top()), range.top());
    highest = std::max(highest.value_or(range.bottom()), range.bottom());
  }
  // A row number names a row of the capture; with a filter on, the table shows it or the first
  // shown row after it.
  const bool byNumber = command == CmdSpecifiedFrame && Filtering();
  // A typed number is measured against the log rows the filter has read, not the rows shown. With
  // 40 shown of 1000, 500 is still a row to go to.
  Jump jump = NavigationJump(command, byNumber ? static_cast<int>(shown_.RowsSeen()) : rows, lowest,
                             highest, entered);
  if (byNumber && jump.target) {
    // Turns the log row into a table row. When no shown row follows it, the last one is taken; an
    // empty table would give -1, so the target is dropped.
    jump.target = std::min(static_cast<int>(shown_.ShownAtOrAfter(*jump.target)), rows - 1);
    if (rows == 0) jump.target.reset();
  }
  // Applied before the check for a target, as a command may change following without moving to a
  // row.
  if (jump.followSuspended) followSuspended_ = *jump.followSuspended;
  if (!jump.target) return;
  ScrollTo([&] {
    table_->clearSelection();
    table_->setFocus();
    table_->selectRow(*jump.target);
    table_->scrollToRow(*jump.target);
  });
}

void CTarviskView::MaximumLines() {
  MonitorLog& log = session_.Log();
  CDlgOpinion dialog(QString::fromStdString(log.LineLimit()),
                     session_.Backup().KeepCaptureBackups(), session_.User(), this);
  // The limit and the backup choice change only when the dialog is accepted.
  if (RunDialog(dialog) == QDialog::Accepted) {
    log.SetLineLimit(dialog.LineLimitText().toStdString());
    session_.Backup().SetKeepCaptureBackups(dialog.KeepCaptureBackups());
  }
}

void CTarviskView::IpSearch() {
  SetEthernet dialog(session_.Settings(), session_.User(), this);
  RunDialog(dialog);
}

}  // namespace tarv::app

namespace tarv::app {

void CTarviskView::CheckGateway() {
  session_.CheckGateway();
  emit CommandStateChanged();
}

// The answer comes from what was picked in the dialog, not from how it was closed.
bool CTarviskView::RunSearch() {
  search dialog(session_.Settings(), session_.Discovery(), displayScale_, this);
  RunDialog(dialog);
  return dialog.GatewayPicked();
}

void CTarviskView::Send() {
  SendCan dialog(session_, this);
  RunDialog(dialog);
}

void CTarviskView::Replay() {
  ReplayDlg dialog(session_, this);
  RunDialog(dialog);
}

// Hits come back through ShowLogRow while the dialog is open. Its filter is the one in force when
// it was opened.
void CTarviskView::FindFrame() {
  CFindDlg dialog(
      session_.Find(), session_.Log(), session_.Settings(), session_.User(), Filter(),
      [this](QDialog& box) { return RunDialog(box); },
      [this](std::uint32_t row) { ShowLogRow(row); }, this);
  RunDialog(dialog);
}

void CTarviskView::ShowLogRow(std::uint32_t row) {
  // The found row may be newer than the last refresh, so the model is brought up to date before
  // the row is looked up.
  SyncRows(static_cast<int>(session_.Log().RowCount()));
  const int rows = model_->rowCount();
  if (rows == 0) return;
  // With a filter on, the row shown is the found one, or the first shown after it.
  const int target = std::min(
      Filtering() ? static_cast<int>(shown_.ShownAtOrAfter(row)) : static_cast<int>(row), rows - 1);
  followSuspended_ = true;  // the found row stays in view while rows arrive
  ScrollTo([&] {
    table_->clearSelection();
    table_->selectRow(target);
    table_->scrollToRow(target);
  });
}

// Selects the given log rows that the table shows and scrolls to the first of them. When none is
// shown, selection, scroll position and following stay as they were.
void CTarviskView::ShowLogRows(const std::vector<std::uint32_t>& rows) {
  SyncRows(static_cast<int>(session_.Log().RowCount()));
  std::vector<int> shown;
  for (const std::uint32_t row : rows) {
    const std::size_t at = Filtering() ? shown_.ShownAtOrAfter(row) : row;
    // ShownAtOrAfter gives the next shown row for a hidden one. If log row 7 is hidden and table
    // row 3 holds log row 9, SourceRow(3) is 9 and not 7, so it is left out.
    if (at < static_cast<std::size_t>(model_->rowCount()) && shown_.SourceRow(at) == row) {
      shown.push_back(static_cast<int>(at));
    }
  }
  if (shown.empty()) return;
  followSuspended_ = true;  // the rows stay in view while rows arrive
  ScrollTo([&] {
    // Clears the old selection and makes the first row current and the anchor, so it must come
    // before the others are added.
    table_->selectRow(shown.front());
    QItemSelection more;
    for (std::size_t k = 1; k < shown.size(); ++k) {
      more.select(model_->index(shown[k], 0), model_->index(shown[k], 0));
    }
    // Each index names only column 0; the Rows flag widens it to the whole row, which the table
    // needs to draw it as selected.
    table_->selectionModel()->select(more, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table_->scrollToRow(shown.front());
  });
}

// A gateway already chosen is checked again; otherwise the user is asked to pick one.
void CTarviskView::ChangeBaudRate() {
  if (session_.Settings().gatewayChosen) {
    CheckGateway();
  } else if (session_.PickGateway()) {
    emit CommandStateChanged();
  }
  // Asked again because picking can end without a gateway, and the dialog needs one.
  if (!session_.Settings().gatewayChosen) return;
  AlterBaudRate dialog(
      session_, [this] { StartCapture(); }, this);
  RunDialog(dialog);
}

}  // namespace tarv::app
