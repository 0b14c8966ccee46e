#include "app/monitor_view.h"

#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/dialogs.h"
#include "app/send_can.h"
#include "files/capture_commands.h"
#include "files/program_folder.h"
#include "resources/string_table.h"

namespace tarv::app {
namespace {

QString Text(Str id) {
  const std::string_view text = StringText(id);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Room beside a cell's text (the view draws it 4 pixels in from each side) and a title's.
constexpr int kCellPadding = 12;
constexpr int kTitlePadding = 20;

QFont TableFont(int tenthsOfPoint) {
  QFont font;
  font.setFamilies({"SimSun", "Noto Sans Mono CJK SC", "DejaVu Sans"});
  font.setPointSizeF(tenthsOfPoint / 10.0);
  return font;
}

}  // namespace

CTarviskView::CTarviskView(LinkSettings& settings, UserSide& user, double displayScale,
                           QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      user_(user),
      displayScale_(displayScale),
      backup_(ProgramFolders().data / "backup", clock_),
      recorder_(log_, *this, backup_, clock_),
      capture_(recorder_, *this, user_, settings_),
      model_(new MonitorTableModel(log_, this)),
      table_(new MonitorTableView(this)) {
  setObjectName("101");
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
  FitColumns();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 3, 3);
  layout->addWidget(table_);

  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { UserScrolled(); });
  connect(table_, &MonitorTableView::clicked, this, [this] {
    emit StatusMessage(Text(Str::MonitoredAddress) + QString::fromStdString(settings_.gatewayAddress));
  });
  capture_.SetGatewayCheck([this] { CheckGateway(); });
  backup_.SetFailureHandler([this](const std::string& message) {
    QMetaObject::invokeMethod(this, [this, text = QString::fromStdString(message)] {
      ShowBackupFailure(text);
    }, Qt::QueuedConnection);
  });
  capture_.SetLinkObserver([this](const LinkEvent& event) {
    QMetaObject::invokeMethod(this, [this, event] { LinkEnded(event); }, Qt::QueuedConnection);
  });
}

CTarviskView::~CTarviskView() {
  capture_.StopCapture();
  capture_.Join();
}

int CTarviskView::RunDialog(QDialog& dialog) {
  return runDialog_ ? runDialog_(dialog) : dialog.exec();
}

void CTarviskView::SetTableRowCount(std::uint32_t rows) {
  QMetaObject::invokeMethod(this, [this, rows] { ApplyRowCount(static_cast<int>(rows)); },
                            Qt::QueuedConnection);
}

void CTarviskView::RefreshTable() {
  // One refresh in the queue is enough: it reads the count when it runs.
  if (refreshQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this] {
    refreshQueued_ = false;
    ApplyRefresh();
  }, Qt::QueuedConnection);
}

void CTarviskView::ScrollTo(const std::function<void()>& scroll) {
  programmaticScroll_ = true;
  scroll();
  programmaticScroll_ = false;
}

void CTarviskView::ApplyRowCount(int rows) {
  ScrollTo([&] { model_->SetRowCount(rows); });
  emit CommandStateChanged();
}

void CTarviskView::ApplyRefresh() {
  ScrollTo([&] {
    model_->SetRowCount(static_cast<int>(log_.RowCount()));
    if (!followSuspended_) table_->scrollToBottom();
  });
  emit CommandStateChanged();
}

void CTarviskView::UserScrolled() {
  if (programmaticScroll_) return;
  // The last row is on the page exactly when the view is scrolled to its end.
  const QScrollBar* bar = table_->verticalScrollBar();
  followSuspended_ = bar->value() < bar->maximum();
}

CommandState CTarviskView::State() const {
  return {capture_.Capturing(), sendEnabled_,
          recorder_.GetTimeDisplayFormat() == TimeDisplayFormat::Detailed,
          static_cast<std::uint32_t>(model_->rowCount())};
}

void CTarviskView::SetLink(LinkState state) {
  linkState_ = state;
  emit LinkStateChanged();
}

QString CTarviskView::LinkPeer() const {
  return QString::fromStdString(settings_.gatewayAddress + ":" + settings_.gatewayPort);
}

void CTarviskView::LinkEnded(const LinkEvent& event) {
  if (event.kind == LinkEvent::Kind::ForeignConnection) {
    emit StatusMessage("Refused a connection from " + QString::fromStdString(event.peer) +
                       ": it is not the gateway.");
    return;
  }
  // The capture ended on its own; nothing can be sent on the closed link.
  if (capture_.Capturing()) return;  // an event of a capture already replaced
  sendEnabled_ = false;
  SetLink(event.kind == LinkEvent::Kind::ClosedByGateway ? LinkState::ClosedByGateway
                                                         : LinkState::ClosedAfterWriteCut);
  emit CommandStateChanged();
}

void CTarviskView::ShowBackupFailure(const QString& text) {
  emit BackupFailed(text);
  if (backupFailureShown_) return;
  backupFailureShown_ = true;
  user_.ShowText(text.toStdString());
}

void CTarviskView::StartCapture() {
  if (capture_.Capturing()) return;
  backupFailureShown_ = false;
  SetLink(LinkState::Connecting);
  sendEnabled_ = true;
  backup_.SetGatewayAddress(settings_.gatewayAddress);
  capture_.SetSaveCommand([this] { Save(); });
  capture_.SetUnsavedCheck([this] { return UnsavedRows(); });
  followSuspended_ = false;  // a new capture shows its newest rows
  if (capture_.StartCapture()) {
    SetLink(LinkState::Capturing);
  } else {
    sendEnabled_ = false;
    SetLink(LinkState::Disconnected);
  }
  backup_.SetGatewayAddress(settings_.gatewayAddress);
  ApplyRowCount(static_cast<int>(log_.RowCount()));
}

void CTarviskView::StopCapture() {
  const bool wasCapturing = capture_.Capturing();
  capture_.StopCapture();
  sendEnabled_ = false;
  if (wasCapturing) SetLink(LinkState::Disconnected);
  emit CommandStateChanged();
}

void CTarviskView::Reset() {
  user_.SetCaption(Text(Str::CaptionUntitled).toStdString());
  log_.Reset();
  ApplyRowCount(0);
}

// The widest text a column can hold, in the words of the string table where it has them.
static QStringList WidestTexts(Column column) {
  const auto word = [](Str id) { return Text(id); };
  switch (column) {
    case Column::Number: return {"99999999"};
    case Column::Direction: return {word(Str::Receive), word(Str::Send)};
    case Column::TimeStamp: return {"2088.12.28.23.58.58.888", "4294967.295"};
    case Column::CanId: return {"1FFFFFFF", "DDDDDDDD", "88888888"};
    case Column::Format: return {word(Str::DataFrame), word(Str::RemoteFrame)};
    case Column::IdType: return {word(Str::Standard), word(Str::Extended)};
    case Column::DataLength: return {"8"};
    case Column::Data: return {"FF FF FF FF FF FF FF FF", "DD DD DD DD DD DD DD DD", "88 88 88 88 88 88 88 88"};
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
      width = std::max(width, cells.horizontalAdvance(text) + kCellPadding);
    }
    width = std::max(width, titles.horizontalAdvance(Text(static_cast<Str>(ColumnInfoOf(column).titleId))) +
                                kTitlePadding);
    table_->setColumnWidth(c, width);
  }
}

void CTarviskView::ApplyFonts() {
  const QFont font = TableFont(fontSize_);
  table_->setFont(font);
  model_->SetHeaderFont(TableFont(100));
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
  recorder_.SetTimeDisplayFormat(detailed ? TimeDisplayFormat::Detailed : TimeDisplayFormat::Interval);
  emit CommandStateChanged();
}

CTarviskView::SavedMark CTarviskView::CurrentMark() const {
  return {log_.Generation(), log_.RowCount()};
}

bool CTarviskView::UnsavedRows() const {
  return log_.RowCount() > 0 && !(CurrentMark() == saved_);
}

bool CTarviskView::Save() {
  // Rows that arrive while the file is written are not in it.
  const SavedMark mark = CurrentMark();
  if (!SaveCapture(log_, settings_, user_)) return false;
  saved_ = mark;
  return true;
}

void CTarviskView::Open() {
  if (OpenCapture(log_, settings_, user_, *this)) {
    saved_ = CurrentMark();  // the rows are the file's
    followSuspended_ = false;
  }
  emit CommandStateChanged();
}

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
  std::optional<int> lowest, highest;
  for (const QItemSelectionRange& range : table_->selectionModel()->selection()) {
    lowest = std::min(lowest.value_or(range.top()), range.top());
    highest = std::max(highest.value_or(range.bottom()), range.bottom());
  }
  const Jump jump = NavigationJump(command, rows, lowest, highest, entered);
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
  CDlgOpinion dialog(QString::fromStdString(log_.LineLimit()), user_, this);
  if (RunDialog(dialog) == QDialog::Accepted) log_.SetLineLimit(dialog.LineLimitText().toStdString());
}

void CTarviskView::IpSearch() {
  SetEthernet dialog(settings_, this);
  RunDialog(dialog);
}

}  // namespace tarv::app

namespace tarv::app {

void CTarviskView::CheckGateway() {
  CheckGatewayMode(settings_, config_, user_, exchange_);
  emit CommandStateChanged();
}

bool CTarviskView::RunSearch() {
  search dialog(settings_, discovery_, displayScale_, this);
  RunDialog(dialog);
  return dialog.GatewayPicked();
}

void CTarviskView::Send() {
  SendCan dialog(capture_, recorder_, *this, user_, listFileHeader_, this);
  RunDialog(dialog);
}

void CTarviskView::FindFrame() {
  CFindDlg dialog(findSettings_, log_, settings_, user_, this);
  RunDialog(dialog);
}

void CTarviskView::ChangeBaudRate() {
  if (settings_.gatewayChosen) {
    CheckGateway();
  } else if (user_.PickGateway()) {
    CheckGateway();
  }
  if (!settings_.gatewayChosen) return;
  AlterBaudRate dialog(settings_, config_, user_, exchange_, [this] { StartCapture(); }, this);
  RunDialog(dialog);
}

}  // namespace tarv::app
