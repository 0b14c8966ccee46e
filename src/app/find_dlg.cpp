/*
 * Searches the monitor log for a text in one chosen column and lists the matches, which can then
 * be exported. Find checks the input, empties the list and starts the worker; the worker's
 * callbacks gather matches into batches and post them to the GUI thread, where the model appends
 * them and SearchEnded closes the run. A generation counter, raised by each Reset, ties batches to
 * the list they were found for. The settings passed in fill the controls on opening and are
 * written back by the destructor, so they must outlive the dialog.
 */
#include "app/find_dlg.h"

#include "app/dialogs.h"
#include "app/texts.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "find/find_export.h"
#include "resources/string_table.h"

namespace tarv::app {
namespace {

constexpr int kResultWidths[kColumnCount] = {50, 140, 120, 80, 80, 80, 80, 160};
constexpr int kCellPadding = 12;
// A batch goes to the GUI thread when it holds this many rows, even if it is younger than 50 ms.
constexpr std::size_t kBatch = 65536;

}  // namespace

// The table is flat: a valid parent is a cell, and cells have no children, so the count below them
// is zero.
int FindResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int FindResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}
QVariant FindResultsModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  ColumnBuffer buffer;
  // The text may lie in the local buffer, so it is copied into a QString before the buffer goes
  // out of scope.
  const std::string_view text = rows_.Text(static_cast<std::size_t>(index.row()),
                                           static_cast<Column>(index.column()), buffer);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
QVariant FindResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= kColumnCount)
    return {};
  return Text(ColumnInfoOf(static_cast<Column>(section)).title);
}
void FindResultsModel::Append(RowSequence&& rows) {
  // An empty insert must not reach beginInsertRows, as its last row would lie before its first.
  // With 100 rows held and 20 added, the range announced is 100 to 119.
  if (rows.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  rows_.Append(std::move(rows));
  endInsertRows();
}
void FindResultsModel::Clear() {
  beginResetModel();
  rows_.Clear();
  endResetModel();
}

CFindDlg::CFindDlg(FindSettings& settings, MonitorLog& log, const LinkSettings& link,
                   UserSide& user, DisplayFilter shown, std::function<int(QDialog&)> run,
                   std::function<void(std::uint32_t)> showRow, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      log_(log),
      link_(link),
      user_(user),
      shown_(std::move(shown)),
      run_(std::move(run)),
      showRow_(std::move(showRow)),
      content_(new QComboBox(this)),
      next_(new QRadioButton("Find Next", this)),
      all_(new QRadioButton("Find All", this)),
      find_(new QPushButton("Find", this)),
      byCanId_(new QCheckBox("CAN ID", this)),
      byFormat_(new QCheckBox("Format", this)),
      byIdType_(new QCheckBox("ID Type", this)),
      byData_(new QCheckBox("Data", this)),
      list_(new MonitorTableView(this)),
      results_(new FindResultsModel(this)),
      status_(new QLabel(this)),
      saveAs_(new QPushButton("Save as", this)) {
  setObjectName("151");
  setWindowTitle("Search Frame");
  content_->setObjectName("1006");
  next_->setObjectName("1013");
  all_->setObjectName("1014");
  find_->setObjectName("1012");
  byCanId_->setObjectName("1007");
  byFormat_->setObjectName("1009");
  byIdType_->setObjectName("1008");
  byData_->setObjectName("1010");
  list_->setObjectName("1015");
  status_->setObjectName("1017");
  auto* reset = new QPushButton("Reset", this);
  reset->setObjectName("1018");
  saveAs_->setObjectName("1019");
  auto* close = new QPushButton("Close", this);
  close->setObjectName("2");
  find_->setDefault(true);
  // Wide enough for all three of its labels, so the boxes beside it never change size.
  int findWidth = 0;
  for (const QString& label : {QString("Find"), Text(Str::FindStop), Text(Str::FindStart)}) {
    find_->setText(label);
    findWidth = std::max(findWidth, find_->sizeHint().width());
  }
  find_->setText("Find");
  find_->setFixedWidth(findWidth);

  content_->setEditable(true);
  content_->setInsertPolicy(QComboBox::NoInsert);
  // The suggestions stay in the drop-down list; an inline completion would change what the
  // user typed ("D" into "Data Frame") and search for something else.
  content_->setCompleter(nullptr);
  for (const std::string& s : settings.suggestions) content_->addItem(QString::fromStdString(s));
  content_->setEditText(QString::fromStdString(settings.content));
  content_->lineEdit()->setSelection(0, static_cast<int>(settings.suggestions.front().size()));
  (settings.method == FindMethod::Next ? next_ : all_)->setChecked(true);
  // At most one box starts checked, even if the settings have several set; the first in this order
  // wins. This runs before the toggled handlers are connected, so it must keep that rule by
  // itself.
  if (settings.byCanId)
    byCanId_->setChecked(true);
  else if (settings.byFormat)
    byFormat_->setChecked(true);
  else if (settings.byIdType)
    byIdType_->setChecked(true);
  else if (settings.byData)
    byData_->setChecked(true);
  for (QCheckBox* box : {byCanId_, byFormat_, byIdType_, byData_}) {
    // Only switching on is handled. CheckOnly unchecks the others, which fires toggled(false) for
    // them and ends there, without recursion. Unchecking the last box is allowed; Find then
    // reports that no condition is set.
    connect(box, &QCheckBox::toggled, this, [this, box](bool on) {
      if (on) CheckOnly(box);
    });
  }
  // The model comes before the widths: a header without a model has no columns, and widths set on
  // it would be lost.
  list_->setModel(results_);
  for (int c = 0; c < kColumnCount; ++c) list_->setColumnWidth(c, kResultWidths[c]);
  // Row numbers of a capture of a million rows and more.
  list_->setColumnWidth(
      0,
      std::max(kResultWidths[0], list_->fontMetrics().horizontalAdvance("9999999") + kCellPadding));
  list_->setMinimumSize(820, 260);

  auto* settingsBox = new QGroupBox("Find Settings", this);
  auto* grid = new QGridLayout(settingsBox);
  grid->addWidget(new QLabel("Find Content :", this), 0, 0);
  grid->addWidget(content_, 0, 1, 1, 2);
  grid->addWidget(new QLabel("Find Method :", this), 1, 0);
  grid->addWidget(next_, 1, 1);
  grid->addWidget(all_, 1, 2);
  auto* byBox = new QGroupBox("Find by", this);
  auto* by = new QHBoxLayout(byBox);
  for (QCheckBox* box : {byCanId_, byFormat_, byIdType_, byData_}) by->addWidget(box);
  auto* top = new QHBoxLayout;
  top->addWidget(settingsBox, 1);
  top->addWidget(byBox);
  top->addWidget(find_, 0, Qt::AlignBottom);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_, 1);
  buttons->addWidget(reset);
  buttons->addWidget(saveAs_);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(new QLabel("Result", this));
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);

  connect(find_, &QPushButton::clicked, this, &CFindDlg::Find);
  // The content box keeps Enter for itself; Enter there means Find, as on the default button.
  connect(content_->lineEdit(), &QLineEdit::returnPressed, this, &CFindDlg::Find);
  connect(reset, &QPushButton::clicked, this, &CFindDlg::Reset);
  connect(saveAs_, &QPushButton::clicked, this, &CFindDlg::SaveAs);
  connect(close, &QPushButton::clicked, this, &CFindDlg::reject);
  content_->setFocus();
}

// Stops the search first, while the members its callbacks reach through the dialog still exist.
// Calls still queued for the dialog are dropped by Qt when it is destroyed. The choices are saved
// here, so they are kept however the dialog was closed.
CFindDlg::~CFindDlg() {
  worker_.Stop();
  settings_.method = next_->isChecked() ? FindMethod::Next : FindMethod::All;
  settings_.byCanId = byCanId_->isChecked();
  settings_.byFormat = byFormat_->isChecked();
  settings_.byIdType = byIdType_->isChecked();
  settings_.byData = byData_->isChecked();
  settings_.content = content_->currentText().toStdString();
}

void CFindDlg::SaveAs() {
  const FoundRows& rows = results_->Rows();
  // Without a display filter there is nothing to choose, so the rows are exported with no question
  // asked.
  if (shown_.PassesAll()) return ExportFindResults(rows, link_.gatewayAddress, user_);
  std::size_t shown = 0;
  // Counts the rows passing the filter, to be offered beside the total, for example 5 of 8. An
  // answer without a value ends the export before anything is written.
  for (std::size_t i = 0; i < rows.size(); ++i) shown += shown_.Passes(rows.Key(i)) ? 1 : 0;
  const std::optional<bool> shownOnly = AskShownRowsOnly(this, run_, shown, rows.size());
  if (!shownOnly) return;
  ExportFindResults(rows, link_.gatewayAddress, user_, *shownOnly ? shown_ : DisplayFilter{});
}

void CFindDlg::CheckOnly(QCheckBox* box) {
  for (QCheckBox* other : {byCanId_, byFormat_, byIdType_, byData_}) {
    if (other != box) other->setChecked(false);
  }
}

// Serves as both start and stop, since one button carries both labels. A start checks content and
// column first, so a refused search leaves the earlier results in the list.
void CFindDlg::Find() {
  const QString content = content_->currentText();
  if (content.isEmpty()) {
    user_.ShowMessage(Str::FindContentEmpty);
    content_->setFocus();
    return;
  }
  FindSettings chosen;
  chosen.byCanId = byCanId_->isChecked();
  chosen.byFormat = byFormat_->isChecked();
  chosen.byIdType = byIdType_->isChecked();
  chosen.byData = byData_->isChecked();
  const std::optional<Column> column = chosen.SearchColumn();
  if (!column) {
    user_.ShowMessage(Str::FindNoCondition);
    return;
  }
  // The label and Save as are restored here because the stop is only requested: the end arrives
  // later as a queued call, and SearchEnded leaves the label alone for a stopped search. Rows
  // already found stay in the list.
  if (worker_.Running()) {  // Stop Searching
    worker_.RequestStop();
    find_->setText("Find");
    saveAs_->setEnabled(true);
    return;
  }
  // Raises the generation before the new batch records it below, so batches still queued from an
  // earlier search no longer match and are dropped.
  Reset();
  find_->setText(Text(Str::FindStop));
  saveAs_->setEnabled(false);
  // Find Next starts at the position the last finished search left, while the filter goes along so
  // that rows hidden in the table are not searched for.
  SearchRequest request{content.toStdString(), *column,
                        next_->isChecked() ? FindMethod::Next : FindMethod::All, findNextPosition_,
                        shown_};
  // Rows reach the list in batches, at least every 50 ms while the search runs. A batch carries
  // the list's generation at the time its rows were found, so rows found before a Reset never
  // appear after it.
  struct Batch {
    std::uint64_t generation = 0;
    RowSequence rows;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  };
  // Shared by the two callbacks given to the worker. The GUI thread never touches this object,
  // only the batches moved out of it, so the rows need no lock.
  auto batch = std::make_shared<Batch>();
  auto generation = generation_;
  batch->generation = generation->load();
  // Moves the rows into a batch of their own and posts it. The rows are appended before the end is
  // handled, so SearchEnded counts the last batch too. An outdated generation drops the rows but
  // not the end; otherwise the button would keep its stop label.
  const auto handOver = [this, generation](Batch& found, std::optional<SearchEnd> end) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, found = std::make_shared<Batch>(std::move(found)), end] {
          if (found->generation == generation->load()) results_->Append(std::move(found->rows));
          if (end) SearchEnded(*end);
        },
        Qt::QueuedConnection);
  };
  worker_.Start(
      log_, std::move(request),
      [batch, generation, handOver](const RowSequence& matches) {
        const std::uint64_t now = generation->load();
        // A Reset during the search leaves it running but makes the rows gathered so far obsolete;
        // they are thrown away here and gathering goes on under the new number.
        if (now != batch->generation) *batch = Batch{now, {}};
        for (std::size_t i = 0; i < matches.size(); ++i) batch->rows.AppendCopy(matches, i);
        // Both limits must be unmet to keep gathering: 100 rows after 20 ms wait, the same 100
        // after 50 ms are sent. What remains at the end goes out with the final call.
        if (batch->rows.size() < kBatch &&
            std::chrono::steady_clock::now() - batch->since < std::chrono::milliseconds(50)) {
          return;
        }
        handOver(*batch, std::nullopt);
        *batch = Batch{now, {}};
      },
      [batch, handOver](SearchEnd end) { handOver(*batch, end); });
}

void CFindDlg::SearchEnded(SearchEnd end) {
  saveAs_->setEnabled(true);
  if (end.stopped) return;
  // The rows searched are no longer the table's: what was found in them goes too.
  if (end.sequenceGone) Reset();
  // The position is one past the match: with nextAt 42 the next search starts at 42 and the main
  // table goes to row 41. If the list was just emptied because its sequence is gone, found is 0
  // and the table does not move.
  if (end.nextAt) findNextPosition_ = *end.nextAt;
  find_->setText("Find");
  const std::size_t found = results_->Rows().size();
  status_->setText(Text(Str::FindInformation) + " " +
                   (found == 1 ? QString("1 row found") : QString("%L1 rows found").arg(found)) +
                   "; the search is done.");
  if (end.nextAt && found > 0 && showRow_) showRow_(*end.nextAt - 1);
  if (found == 0) user_.ShowMessage(Str::FindNothing);
}

// Empties the list and makes batches on their way invalid: one stamped 3 is ignored once the
// counter stands at 4. The Find Next position is kept on purpose, since Find calls this before
// each search and would otherwise return to the same match.
void CFindDlg::Reset() {
  generation_->fetch_add(1);
  results_->Clear();
}

void CFindDlg::reject() {
  worker_.Stop();  // the search sees the stop before its next row
  QDialog::reject();
}

}  // namespace tarv::app
