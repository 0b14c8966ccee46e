/*
 * Shows the messages of a session's transaction log as a filterable table in a dock, with a
 * summary line below it. Refresh lets the log catch up with the frame rows, then hands the model
 * those newly kept messages that pass the filters; Rebuild goes through the kept messages from the
 * start when a filter or the log's generation changes. The model holds copies, while generation_
 * and read_ record how far the dock has got in the log. Picking a line looks up its frame rows in
 * the session's log and sends them out through RowsPicked.
 */
#include "app/transactions_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QVBoxLayout>
#include <iterator>

#include "app/dock_refresh.h"
#include "protocols/protocol_text.h"

namespace tarv::app {
namespace {

// Rows read per refresh: a file of a million rows fills the dock in two seconds, and the
// window stays responsive meanwhile.
constexpr std::size_t kRowsPerRefresh = 50'000;
// The data shown in a line; the whole message is in the tooltip and the CSV of the command line.
constexpr std::size_t kDataShown = 32;

QString Hex(std::uint32_t value, int digits) {
  std::string text;
  AppendHex(text, value, digits);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Three characters are reserved per byte, two digits and a space. An ellipsis marks data cut at
// `at_most`: with a limit of 32, 40 bytes give 32 pairs and " …", while exactly 32 bytes give no
// mark.
QString Bytes(const std::vector<std::uint8_t>& data, std::size_t at_most) {
  QString out;
  out.reserve(static_cast<qsizetype>(3 * std::min(data.size(), at_most)));
  for (std::size_t k = 0; k < data.size() && k < at_most; ++k) {
    if (k != 0) out += ' ';
    out += Hex(data[k], 2);
  }
  if (data.size() > at_most) out += QStringLiteral(" …");
  return out;
}

QString Latin(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The reset makes attached views drop their selection and read every cell again, which the time
// column needs as well because a new origin changes all its texts.
void TransactionsModel::Set(std::vector<LoggedTransaction> shown, std::int64_t originNs) {
  beginResetModel();
  shown_ = std::move(shown);
  originNs_ = originNs;
  endResetModel();
}

// An empty batch has to return early: its last row would come before its first, a range
// beginInsertRows does not accept. With 10 lines shown and 3 more, the rows announced are 10 to
// 12.
void TransactionsModel::Append(std::vector<LoggedTransaction> more) {
  if (more.empty()) return;
  const int first = static_cast<int>(shown_.size());
  beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
  shown_.insert(shown_.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  endInsertRows();
}

// A valid parent is a line of the table, and lines have no children, so the tree view shows a flat
// list.
int TransactionsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TransactionsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant TransactionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The titles are looked up by section number, so their order must follow ColumnId.
  static const char* const kTitles[kColumns] = {"Time (s)", "Direction",     "Protocol", "CAN ID",
                                                "Source",   "Target",        "Kind",     "Service",
                                                "Message",  "Response (ms)", "Length",   "Data"};
  return QString(kTitles[section]);
}

QVariant TransactionsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Transaction& t = At(index.row()).transaction;
  if (role == Qt::ForegroundRole) {
    if (t.kind == TransactionKind::Error) return QColor(Qt::red);
    return {};
  }
  // The tooltip joins the full reading and all the data bytes, since either cell may be cut short
  // in the table.
  if (role == Qt::ToolTipRole && (index.column() == kText || index.column() == kData)) {
    return QString::fromUtf8(t.text.data(), static_cast<qsizetype>(t.text.size())) + "\n" +
           Bytes(t.data, t.data.size());
  }
  if (role == Qt::TextAlignmentRole) {
    const int c = index.column();
    return c == kTime || c == kResponse || c == kLength
               ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
               : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    // Times are relative to the origin given to Set: 1,234,567,890 ns after it reads "1.235".
    case kTime: return QString::number(static_cast<double>(t.timeNs - originNs_) / 1e9, 'f', 3);
    case kDirection: return t.direction == Direction::Send ? "Send" : "Receive";
    case kProtocol:
      switch (t.protocol) {
        case TransactionProtocol::IsoTp: return "ISO-TP";
        case TransactionProtocol::Uds: return "UDS";
        case TransactionProtocol::Obd: return "OBD-II";
        case TransactionProtocol::J1939: return "J1939";
      }
      return {};
    // Three hex digits hold the largest 11-bit identifier, 7FF; a 29-bit one needs eight.
    case kCanId: return Hex(t.canId, t.extended ? 8 : 3);
    // A negative address stands for none and leaves the cell blank; the check must come before the
    // cast, which would turn it into a huge unsigned number.
    case kSource: return t.source >= 0 ? Hex(static_cast<std::uint32_t>(t.source), 2) : QString();
    case kTarget: return t.target >= 0 ? Hex(static_cast<std::uint32_t>(t.target), 2) : QString();
    case kKind: return Latin(KindName(t.kind));
    case kService:
      if (!t.service) return {};
      // For J1939 the number is shown in decimal and in hex, as in "65226 (FECA)"; the other
      // protocols get two hex digits.
      return t.protocol == TransactionProtocol::J1939
                 ? QString::number(*t.service) + " (" + Hex(*t.service, 4) + ")"
                 : Hex(*t.service, 2);
    case kText: return QString::fromUtf8(t.text.data(), static_cast<qsizetype>(t.text.size()));
    case kResponse:
      // Nanoseconds become milliseconds with one decimal, so 12,340,000 ns reads "12.3"; a message
      // without a response time leaves the cell empty.
      return t.responseNs ? QString::number(static_cast<double>(*t.responseNs) / 1e6, 'f', 1)
                          : QString();
    case kLength: return static_cast<qulonglong>(t.data.size());
    case kData: return Bytes(t.data, kDataShown);
    default: return {};
  }
}

TransactionsDock::TransactionsDock(Session& session, QWidget* parent)
    : QDockWidget("Transactions", parent),
      session_(session),
      model_(new TransactionsModel(this)),
      table_(new QTreeView(this)),
      protocol_(new QComboBox(this)),
      errorsOnly_(new QCheckBox("Errors only", this)),
      followFilter_(new QCheckBox("Only frames the display filter shows", this)),
      summary_(new QLabel(this)) {
  // QMainWindow's saveState and restoreState recognise a dock by its object name, so changing it
  // would lose saved positions.
  setObjectName("transactions");
  // This entry carries no user data, so currentData is invalid while it is chosen, which Shows
  // takes as no protocol restriction.
  protocol_->addItem("All protocols");
  protocol_->addItem("UDS", static_cast<int>(TransactionProtocol::Uds));
  protocol_->addItem("OBD-II", static_cast<int>(TransactionProtocol::Obd));
  protocol_->addItem("J1939", static_cast<int>(TransactionProtocol::J1939));
  protocol_->addItem("ISO-TP", static_cast<int>(TransactionProtocol::IsoTp));
  protocol_->setToolTip(
      "ISO-TP: the transport's errors, and messages that are neither UDS nor OBD-II");
  followFilter_->setChecked(true);
  followFilter_->setToolTip(
      "Only the messages whose first frame the filter above the monitor table shows");
  // Connected after the entries are added and the box is checked, so that filling in the controls
  // does not set off Rebuild during construction.
  connect(protocol_, &QComboBox::currentIndexChanged, this, [this] { Rebuild(); });
  connect(errorsOnly_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(followFilter_, &QCheckBox::toggled, this, [this] { Rebuild(); });

  table_->setModel(model_);
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setAllColumnsShowFocus(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->header()->setStretchLastSection(true);
  // Column widths come from a sample text measured in the table's font plus 20 pixels. The data
  // column has no entry because the last section stretches.
  const QFontMetrics metrics(table_->font());
  const struct {
    int column;
    const char* widest;
  } widths[] = {{TransactionsModel::kTime, "99999.999"},
                {TransactionsModel::kDirection, "Receive"},
                {TransactionsModel::kProtocol, "OBD-II"},
                {TransactionsModel::kCanId, "18DAF110"},
                {TransactionsModel::kSource, "Source"},
                {TransactionsModel::kTarget, "Target"},
                {TransactionsModel::kKind, "broadcast"},
                {TransactionsModel::kService, "65226 (FECA)"},
                {TransactionsModel::kText, "ReadDataByIdentifier F190 \"1HGCM82633A004352\""},
                {TransactionsModel::kResponse, "Response (ms)"},
                {TransactionsModel::kLength, "Length"}};
  for (const auto& w : widths) {
    table_->setColumnWidth(w.column, metrics.horizontalAdvance(w.widest) + 20);
  }
  connect(table_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    emit RowsPicked(RowsOf(model_->At(index.row()), session_.Log()));
  });
  // This must follow setModel, which gives the view a new selection model. A click also changes
  // the current row, so nothing is emitted here while the pointer is over the table; otherwise one
  // click would pick the rows twice.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid() && !table_->underMouse()) {
              emit RowsPicked(RowsOf(model_->At(current.row()), session_.Log()));
            }
          });

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* options = new QHBoxLayout;
  options->addWidget(protocol_);
  options->addSpacing(12);
  options->addWidget(errorsOnly_);
  options->addSpacing(12);
  options->addWidget(followFilter_);
  options->addStretch();
  layout->addLayout(options);
  layout->addWidget(table_, 1);
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  setWidget(body);

  RefreshWhileShown(this, timer_, [this] { Refresh(); });
}

// The filter is stored even while the box is unchecked, so checking it later rebuilds with the
// current filter.
void TransactionsDock::SetDisplayFilter(const DisplayFilter& filter) {
  displayFilter_ = filter;
  if (followFilter_->isChecked()) Rebuild();
}

// A message must pass every active test: errors only, protocol, then the display filter. Rebuild
// and Refresh both ask here, which keeps added lines consistent with rebuilt ones.
bool TransactionsDock::Shows(const LoggedTransaction& logged) const {
  const Transaction& t = logged.transaction;
  if (errorsOnly_->isChecked() && t.kind != TransactionKind::Error) return false;
  const QVariant protocol = protocol_->currentData();
  if (protocol.isValid() && static_cast<int>(t.protocol) != protocol.toInt()) return false;
  if (followFilter_->isChecked() && !displayFilter_.PassesAll()) {
    // The display filter tests frame keys, so one is made from the message's identifier and
    // direction, with the extended flag set in the same value as the identifier.
    RowKey key;
    key.value = t.canId | (t.extended ? RowKey::kExtendedFlag : 0);
    key.frame = key.directionKnown = true;
    key.direction = t.direction;
    if (!displayFilter_.Passes(key)) return false;
  }
  return true;
}

void TransactionsDock::Rebuild() {
  const TransactionLog& log = session_.Transactions();
  std::vector<LoggedTransaction> shown;
  for (const LoggedTransaction& logged : log.Kept()) {
    if (Shows(logged)) shown.push_back(logged);
  }
  // The generation and the count are taken from the same log state as the lines, so the next
  // Refresh goes on right after the last message examined here.
  generation_ = log.Generation();
  read_ = log.Kept().size();
  model_->Set(std::move(shown), log.OriginNs());
}

// CatchUp comes first because it can change both the generation and the kept messages. generation_
// starts with all bits set, so the first call normally rebuilds.
void TransactionsDock::Refresh() {
  TransactionLog& log = session_.Transactions();
  const bool more = log.CatchUp(session_.Log(), kRowsPerRefresh);
  if (log.Generation() != generation_) {
    Rebuild();
  } else {
    // New lines follow at the bottom when the view is at the bottom.
    QScrollBar* bar = table_->verticalScrollBar();
    // This has to be read before Append: new rows raise the bar's maximum, and a view that was at
    // the bottom would no longer appear to be.
    const bool atEnd = bar->value() == bar->maximum();
    std::vector<LoggedTransaction> added;
    // With read_ at 100 and 130 messages kept, only indexes 100 to 129 are tested.
    for (std::size_t k = read_; k < log.Kept().size(); ++k) {
      if (Shows(log.Kept()[k])) added.push_back(log.Kept()[k]);
    }
    // read_ counts messages examined, not lines shown, so those the filters rejected are not
    // tested again at the next refresh.
    read_ = log.Kept().size();
    const bool any = !added.empty();
    model_->Append(std::move(added));
    if (atEnd && any) table_->scrollToBottom();
  }
  // The totals cover all kept messages whatever the filters hide, so they can exceed the number of
  // lines in the table.
  std::size_t errors = 0;
  for (const LoggedTransaction& logged : log.Kept()) {
    if (logged.transaction.kind == TransactionKind::Error) ++errors;
  }
  const std::size_t kept = log.Kept().size();
  QString text = QString("%1 %2, %3 %4")
                     .arg(kept)
                     .arg(kept == 1 ? "message" : "messages")
                     .arg(errors)
                     .arg(errors == 1 ? "error" : "errors");
  if (more) text += QString("; reading rows: %1 of %2").arg(log.RowsRead()).arg(log.RowsSeen());
  summary_->setText(text + ".");
}

}  // namespace tarv::app
