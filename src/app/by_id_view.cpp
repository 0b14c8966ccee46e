/*
 * Lists the traffic by key, which is a direction with an identifier and its type, as a tree whose
 * child rows are the signals the DBC gives that message. The dock's refresh hands a snapshot to
 * the model, which answers the view from it; a proxy filters and sorts mostly by reading the same
 * snapshot directly, and two delegates paint the cells. The model does not signal changed values,
 * so after an update the dock has to repaint, and to sort and filter again whenever the order or
 * the rows shown may differ.
 */
#include "app/by_id_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>
#include <tuple>

#include "app/dock_refresh.h"
#include "app/texts.h"
#include "core/frame_row.h"

namespace tarv::app {
namespace {

// How long a changed byte stays lit. The model drops older changes by it and ChangedBytesDelegate
// fades over the same span, so the colour has just run out when the model stops reporting the
// byte.
constexpr std::int64_t kFadeNs = 2 * kNsPerSecond;

QString Ms(double ms) { return QString::number(ms, 'f', 3); }
QString Ms(std::int64_t ns) { return Ms(static_cast<double>(ns) / kNsPerMs); }

// Writes the bytes as two hex digits each with a space between: three bytes take 3 * 3 - 1 = 8
// characters. The length is capped at 8 because the data has eight bytes at most, while the Length
// column shows the number as it came.
QString DataText(const IdStats& e) {
  if (e.count == e.remoteCount) return {};  // remote frames carry no data
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint8_t length = std::min<std::uint8_t>(e.length, 8);
  // Length 0 is set apart because the formula would give -1. The spaces filled in here stay as the
  // separators; the loop overwrites only the digits.
  QString text(length == 0 ? 0 : 3 * length - 1, ' ');
  for (std::uint8_t b = 0; b < length; ++b) {
    text[3 * b] = QChar(kHex[e.data[b] >> 4]);
    text[3 * b + 1] = QChar(kHex[e.data[b] & 0xF]);
  }
  return text;
}

// Bytes sit in fixed places so that a lit byte stays where it was, in any font.
int WidestHexDigit(const QFontMetrics& metrics) {
  int widest = 0;
  for (const char c : std::string_view("0123456789ABCDEF")) {
    widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
  }
  return widest;
}

}  // namespace

// Takes the new snapshot in one of three ways: a reset when the traffic started over, an insertion
// when keys were added, a plain exchange otherwise. It relies on keys keeping their places in ids,
// with new ones at the end.
void FramesByIdModel::Update(TrafficSnapshot snapshot) {
  const bool cleared =
      snapshot.generation != snapshot_.generation || snapshot.ids.size() < snapshot_.ids.size();
  if (cleared) {
    // Rows of the old traffic may mean other keys now, so no index may survive. The reset also
    // closes the messages that were open in the tree.
    beginResetModel();
    snapshot_ = std::move(snapshot);
    endResetModel();
    return;
  }
  const int before = static_cast<int>(snapshot_.ids.size());
  const int after = static_cast<int>(snapshot.ids.size());
  // Announced before snapshot_ is exchanged, since rowCount reads it and Qt expects the old count
  // until then. The last row is inclusive: growing from 5 to 8 keys inserts rows 5 to 7.
  if (after > before) beginInsertRows({}, before, after - 1);
  snapshot_ = std::move(snapshot);
  if (after > before) endInsertRows();
  // Values changed in every row: the dock repaints what shows rather than signalling each row
  // through the sorting proxy, which would split the change into thousands of ranges.
}

// A reset, because another decoder gives the keys other signals and so other child rows. Called at
// each refresh; the same pointer returns at once and leaves the open messages open. The decoder
// must not be null, as the lookups use it unchecked.
void FramesByIdModel::SetDecoder(std::shared_ptr<const DbcDecoder> decoder) {
  if (decoder == decoder_) return;
  beginResetModel();
  decoder_ = std::move(decoder);
  endResetModel();
}

// Null when the row is outside the snapshot or the DBC does not describe its message, so callers
// need one test for both.
const MessageDecoder* FramesByIdModel::MessageOf(int row) const {
  if (row < 0 || row >= static_cast<int>(snapshot_.ids.size())) return nullptr;
  const IdStats& e = snapshot_.ids[static_cast<std::size_t>(row)];
  return decoder_->Find(e.extended, e.id);
}

// A key's row has no parent (internal id 0); a signal's row has its key's row plus one.
QModelIndex FramesByIdModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumns || row >= rowCount(parent)) return {};
  // The signals of key row 3 all carry id 4. The plus one keeps 0 free to mark the keys, which
  // would otherwise be confused with the signals of row 0.
  return createIndex(row, column, parent.isValid() ? static_cast<quintptr>(parent.row()) + 1 : 0);
}

QModelIndex FramesByIdModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  // The inverse of index(): id 4 leads back to key row 3. Parents are given in column 0, the only
  // column under which rowCount reports children.
  return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int FramesByIdModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(snapshot_.ids.size());
  // The tree is two levels deep: a signal has no children, and neither have a key's cells beyond
  // the first column.
  if (parent.internalId() != 0 || parent.column() != 0) return 0;
  const MessageDecoder* message = MessageOf(parent.row());
  return message ? static_cast<int>(message->Message().signalList.size()) : 0;
}

int FramesByIdModel::columnCount(const QModelIndex&) const { return kColumns; }

// Texts for a signal row, decoded from its key's bytes each time the view asks, so nothing decoded
// has to be kept in step with the snapshot.
QVariant FramesByIdModel::SignalData(const QModelIndex& index, int role) const {
  const int keyRow = static_cast<int>(index.internalId() - 1);
  const MessageDecoder* message = MessageOf(keyRow);
  if (message == nullptr) return {};
  const auto& list = message->Message().signalList;
  const auto at = static_cast<std::size_t>(index.row());
  // An index from before a change can still name a signal the list no longer has.
  if (at >= list.size()) return {};
  const DbcSignal& s = list[at];
  if (role == kSortRole) return index.row();
  if (role == Qt::ToolTipRole) return QString::fromStdString(s.comment);
  // The view spans the first column over the row: "Speed = 976 rpm", or the name alone while
  // the last frame does not carry the signal.
  if (role != Qt::DisplayRole || index.column() != 0) return {};
  QString text = QString::fromStdString(s.name);
  const IdStats& e = snapshot_.ids[static_cast<std::size_t>(keyRow)];
  if (e.count == e.remoteCount) return text;  // no data frame yet
  // Decode fills in the whole message, so there is a slot for each signal though only one is
  // shown.
  std::vector<DecodedSignal> values(list.size());
  message->Decode(CanFrame{e.id, e.extended, false, e.length, e.data}, values);
  if (!values[at].decoded) return text;
  text += " = " + QString::number(values[at].value, 'g', 10);
  if (!s.unit.empty()) text += " " + QString::fromStdString(s.unit);
  // The DBC may name single raw values; the name follows the number in brackets when there is one.
  const std::string& named = message->Text(at, values[at].raw);
  if (!named.empty()) text += " (" + QString::fromStdString(named) + ")";
  return text;
}

QVariant FramesByIdModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[kColumns] = {
      // The units go under the names, so that fourteen columns fit beside the table.
      "Direction", "ID Type",      "CAN ID",    "Message",    "Count",
      "Frames/s",  "Period\n(ms)", "DBC\n(ms)", "Mean\n(ms)", "Min\n(ms)",
      "Max\n(ms)", "Jitter\n(ms)", "Length",    "Data"};
  return section >= 0 && section < kColumns ? QVariant(kTitles[section]) : QVariant();
}

// Signal rows are told apart by their internal id and leave first; from there on the row is a row
// of the snapshot. The roles then go from the special ones, changed bytes and sorting, to the
// texts shown.
QVariant FramesByIdModel::data(const QModelIndex& index, int role) const {
  if (index.isValid() && index.internalId() != 0) return SignalData(index, role);
  if (!index.isValid() || index.row() >= static_cast<int>(snapshot_.ids.size())) return {};
  const IdStats& e = snapshot_.ids[static_cast<std::size_t>(index.row())];
  const std::int64_t now = snapshot_.NowFor(e);
  // Without a period yet, the period cells stay empty and sort as -1, so they do not pass for a
  // period of zero.
  const bool periods = e.periods > 0;
  const MessageDecoder* message = decoder_->Find(e.extended, e.id);
  // -1: the DBC names no period for the message.
  const double cycle =
      message && message->Message().cycleTimeMs ? *message->Message().cycleTimeMs : -1;
  // Eight ages in whole milliseconds, -1 for a byte that is not to be lit. A byte that changed 500
  // ms before this key's present time gives 500; one that changed two seconds before or earlier
  // gives -1.
  if (role == kChangedRole && index.column() == kData) {
    QVariantList ages;
    for (std::size_t b = 0; b < 8; ++b) {
      const std::int64_t age = now - e.ByteChangedNs(b);
      const bool recent = ((e.everChanged >> b) & 1) && age < kFadeNs;
      // A change stamped later than the present time has a negative age; it counts as 0, since -1
      // would mean not lit.
      ages << (recent ? static_cast<qlonglong>(std::max<std::int64_t>(age, 0) / kNsPerMs) : -1);
    }
    return ages;
  }
  // Numbers rather than their texts: as text, 10.000 would sort before 9.000.
  if (role == kSortRole) {
    switch (index.column()) {
      case kDirection: return static_cast<int>(e.direction);
      case kIdType: return e.extended ? 1 : 0;
      case kCanId: return static_cast<qulonglong>(e.id);
      case kMessage: return message ? QString::fromStdString(message->Message().name) : QString();
      case kCycle: return cycle;
      case kCount: return static_cast<qulonglong>(e.count);
      case kPerSecond: return snapshot_.FramesLastSecond(static_cast<std::size_t>(index.row()));
      case kPeriod: return periods ? static_cast<qlonglong>(e.periodLastNs) : -1;
      case kMean: return periods ? e.PeriodMeanMs() : -1.0;
      case kMin: return periods ? static_cast<qlonglong>(e.periodMinNs) : -1;
      case kMax: return periods ? static_cast<qlonglong>(e.periodMaxNs) : -1;
      case kJitter: return periods ? e.JitterMs() : -1.0;
      case kLength: return e.length;
      case kData: return DataText(e);
    }
    return {};
  }
  if (role == Qt::TextAlignmentRole) {
    // Holds as long as the number columns lie together from kCount to kLength.
    const bool number = index.column() >= kCount && index.column() <= kLength;
    return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kDirection: return Text(e.direction == Direction::Receive ? Str::Receive : Str::Send);
    case kIdType: return Text(e.extended ? Str::Extended : Str::Standard);
    // As the monitor table writes them: extended identifiers with all eight digits.
    case kCanId:
      return e.extended ? QString::asprintf("%08X", e.id) : QString::asprintf("%X", e.id);
    case kMessage: return message ? QString::fromStdString(message->Message().name) : QString();
    case kCycle: return cycle >= 0 ? Ms(cycle) : QString();
    case kCount: return QString::number(e.count);
    case kPerSecond:
      return QString::number(snapshot_.FramesLastSecond(static_cast<std::size_t>(index.row())));
    case kPeriod: return periods ? Ms(e.periodLastNs) : QString();
    case kMean: return periods ? Ms(e.PeriodMeanMs()) : QString();
    case kMin: return periods ? Ms(e.periodMinNs) : QString();
    case kMax: return periods ? Ms(e.periodMaxNs) : QString();
    case kJitter: return periods ? Ms(e.JitterMs()) : QString();
    case kLength: return QString::number(e.length);
    case kData: return DataText(e);
  }
  return {};
}

// Zero or less switches the silence test off.
void FramesByIdFilter::SetSilentSeconds(int seconds) {
  silentSeconds_ = seconds;
  invalidateRowsFilter();
}

void FramesByIdFilter::SetDisplayFilter(DisplayFilter filter) {
  shown_ = std::move(filter);
  invalidateRowsFilter();
}

// A key has to pass both the display filter and the silence test. Signal rows are accepted without
// a test, as they go out of sight with their key. The cast requires the source model to be a
// FramesByIdModel.
bool FramesByIdFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  if (parent.isValid() || (silentSeconds_ <= 0 && shown_.PassesAll())) return true;
  const auto* model = static_cast<const FramesByIdModel*>(sourceModel());
  const TrafficSnapshot& s = model->Snapshot();
  if (row >= static_cast<int>(s.ids.size())) return true;
  const IdStats& e = s.ids[static_cast<std::size_t>(row)];
  if (!shown_.PassesAll()) {
    // The key's data frames or its remote frames, whichever it had, shown by the filter.
    RowKey key{e.id | (e.extended ? RowKey::kExtendedFlag : 0), true, true, e.direction};
    // One row stands for data and remote frames together, so the key is tried as each kind it had.
    // With 5 frames of which 2 are remote, both are tried and one pass is enough; with 5 of 5
    // remote, only the remote form counts.
    bool passes = e.count > e.remoteCount && shown_.Passes(key);
    key.value |= RowKey::kRemoteFlag;
    passes = passes || (e.remoteCount > 0 && shown_.Passes(key));
    if (!passes) return false;
  }
  // Silence is measured from the key's last frame to its present time. With a limit of 10 s, a key
  // silent for exactly 10 s still shows.
  return silentSeconds_ <= 0 || s.NowFor(e) - e.lastNs <= silentSeconds_ * kNsPerSecond;
}

bool FramesByIdFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (left.parent().isValid()) return left.row() < right.row();  // signals in the DBC's order
  // Straight from the snapshot: a sort of thousands of rows ten times a second.
  const auto* model = static_cast<const FramesByIdModel*>(sourceModel());
  const TrafficSnapshot& s = model->Snapshot();
  const IdStats& a = s.ids[static_cast<std::size_t>(left.row())];
  const IdStats& b = s.ids[static_cast<std::size_t>(right.row())];
  // The CAN ID column sorts by direction, then standard before extended, then number. The same
  // number can stand in several rows, and this gives them one fixed order.
  const auto key = [&](const IdStats& e) { return std::tuple(e.direction, e.extended, e.id); };
  // The same -1 for keys without a period as the model's sort role gives, so they come first in
  // ascending order.
  const auto period = [](const IdStats& e, std::int64_t v) { return e.periods > 0 ? v : -1; };
  switch (left.column()) {
    case FramesByIdModel::kDirection: return a.direction < b.direction;
    case FramesByIdModel::kIdType: return a.extended < b.extended;
    case FramesByIdModel::kCanId: return key(a) < key(b);
    case FramesByIdModel::kCount: return a.count < b.count;
    case FramesByIdModel::kPerSecond:
      return s.FramesLastSecond(static_cast<std::size_t>(left.row())) <
             s.FramesLastSecond(static_cast<std::size_t>(right.row()));
    case FramesByIdModel::kPeriod: return period(a, a.periodLastNs) < period(b, b.periodLastNs);
    case FramesByIdModel::kCycle:
      // The cycle comes from the DBC and not from the snapshot, so it has to be asked of the
      // model.
      return left.data(FramesByIdModel::kSortRole).toDouble() <
             right.data(FramesByIdModel::kSortRole).toDouble();
    case FramesByIdModel::kMean: return a.PeriodMeanMs() < b.PeriodMeanMs();
    case FramesByIdModel::kMin: return period(a, a.periodMinNs) < period(b, b.periodMinNs);
    case FramesByIdModel::kMax: return period(a, a.periodMaxNs) < period(b, b.periodMaxNs);
    case FramesByIdModel::kJitter: return a.JitterMs() < b.JitterMs();
    case FramesByIdModel::kLength: return a.length < b.length;
    // Message and Data, compared as shown. Bytes have two hex digits each, so the order of the
    // texts is that of the bytes: 01 FF comes before 02.
    default: return left.data().toString() < right.data().toString();
  }
}

// True for the columns behind the CAN ID, whose values can change while a key stays in the list.
// Direction, type and identifier are the key itself, so sorted by them the rows only move when
// keys come or go. This depends on the order of the column numbers.
bool FramesByIdFilter::SortsByValue() const {
  const int column = sortColumn();
  return column > FramesByIdModel::kCanId;
}

// Leaves the painter's pen in the text colour for the caller, who draws the text next.
void PlainTextDelegate::PaintBackground(QPainter* painter, const QStyleOptionViewItem& option) {
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
}

void PlainTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  PaintBackground(painter, option);
  const QVariant alignment = index.data(Qt::TextAlignmentRole);
  painter->drawText(option.rect.adjusted(4, 0, -4, 0),
                    alignment.isValid() ? alignment.toInt() : int(Qt::AlignVCenter | Qt::AlignLeft),
                    index.data(Qt::DisplayRole).toString());
}

// Draws each byte at a place computed from its number alone and puts a fading patch behind those
// that changed lately. Text and ages are matched by position, so the first age belongs to the
// first byte.
void ChangedBytesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  painter->save();
  PaintBackground(painter, option);
  const QPen pen = painter->pen();
  const QVariantList ages = index.data(FramesByIdModel::kChangedRole).toList();
  const QStringList bytes = index.data(Qt::DisplayRole).toString().split(' ', Qt::SkipEmptyParts);
  const QFontMetrics& metrics = option.fontMetrics;
  const int digitWidth = WidestHexDigit(metrics);
  // Two digits and a space, the same measure the dock's constructor uses to make the data column
  // wide enough for eight bytes.
  const int byteWidth = 2 * digitWidth + metrics.horizontalAdvance(' ');
  const QRect cell = option.rect.adjusted(4, 1, 0, -1);
  for (int b = 0; b < bytes.size(); ++b) {
    const QRect byteRect(cell.left() + b * byteWidth, cell.top(), 2 * digitWidth, cell.height());
    const qlonglong age = b < ages.size() ? ages[b].toLongLong() : -1;
    if (age >= 0) {
      QColor lit(255, 200, 90);  // the table's selection colour, fading
      // Fully opaque at age 0, 0.75 at 500 ms and almost clear just before 2000 ms.
      lit.setAlphaF(1.0 - static_cast<double>(age) / (kFadeNs / kNsPerMs));
      painter->fillRect(byteRect.adjusted(-1, 0, 1, 0), lit);
    }
    painter->setPen(pen);
    painter->drawText(byteRect, Qt::AlignVCenter | Qt::AlignLeft, bytes[b]);
  }
  painter->restore();
}

// Chains model, filter and table, and sets widths and options before the timed refresh begins.
FramesByIdDock::FramesByIdDock(Session& session, QWidget* parent)
    : QDockWidget("Frames by ID", parent),
      session_(session),
      model_(new FramesByIdModel(this)),
      filter_(new FramesByIdFilter(this)),
      table_(new QTreeView(this)),
      source_(new QLabel(this)),
      hideSilent_(new QCheckBox("Hide identifiers silent for", this)),
      silentSeconds_(new QSpinBox(this)),
      followFilter_(new QCheckBox("Only identifiers the display filter shows", this)) {
  setObjectName("framesById");
  filter_->setSourceModel(model_);
  // Sorted by key the rows keep their places; the dock re-sorts when the order can change.
  filter_->setDynamicSortFilter(false);
  table_->setModel(filter_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(FramesByIdModel::kCanId, Qt::AscendingOrder);
  table_->setItemDelegate(new PlainTextDelegate(table_));
  table_->setItemDelegateForColumn(FramesByIdModel::kData, new ChangedBytesDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setUniformRowHeights(true);  // thousands of rows laid out without asking each
  table_->setAllColumnsShowFocus(true);
  table_->header()->setStretchLastSection(true);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideNone);  // the columns fit their texts; eliding costs
  const QFontMetrics metrics(table_->font());
  // Each width fits the wider of the title's longest line and a sample of a long value, plus
  // padding. Titles are measured line by line because the units stand on a second line. The data
  // column is set apart below, as it is measured in bytes.
  for (int c = 0; c < FramesByIdModel::kData; ++c) {
    const QStringList title =
        model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().split('\n');
    int titleWidth = 0;
    for (const QString& line : title)
      titleWidth = std::max(titleWidth, metrics.horizontalAdvance(line));
    const char* widest = c == FramesByIdModel::kCanId       ? "18FFFFFF"
                         : c == FramesByIdModel::kMessage   ? "EngineTemperature"
                         : c == FramesByIdModel::kDirection ? "Receive"
                         : c == FramesByIdModel::kIdType    ? "Extended"
                         : c == FramesByIdModel::kLength    ? "15"
                                                            : "9999.999";
    table_->setColumnWidth(c, std::max(titleWidth + 24, metrics.horizontalAdvance(widest) + 16));
  }
  // The first column holds the arrow that opens a message to its signals, whose rows read
  // across the whole width.
  table_->setColumnWidth(0, table_->columnWidth(0) + table_->indentation());
  // The span is a setting of each row in the view and not of the model, so it is made when a
  // message opens and its signal rows are there to take it.
  connect(table_, &QTreeView::expanded, this, [this](const QModelIndex& key) {
    for (int row = 0; row < filter_->rowCount(key); ++row) {
      table_->setFirstColumnSpanned(row, key, true);
    }
  });
  table_->setColumnWidth(FramesByIdModel::kData,
                         8 * (2 * WidestHexDigit(metrics) + metrics.horizontalAdvance(' ')) + 12);
  silentSeconds_->setRange(1, 3600);
  silentSeconds_->setValue(10);
  silentSeconds_->setSuffix(" s");
  silentSeconds_->setEnabled(false);
  source_->setWordWrap(true);
  // Serves both controls: the box switches between the number of seconds and 0, which means no
  // limit.
  const auto applySilent = [this] {
    silentSeconds_->setEnabled(hideSilent_->isChecked());
    filter_->SetSilentSeconds(hideSilent_->isChecked() ? silentSeconds_->value() : 0);
  };
  connect(hideSilent_, &QCheckBox::toggled, this, applySilent);
  connect(silentSeconds_, &QSpinBox::valueChanged, this, applySilent);
  followFilter_->setChecked(true);
  followFilter_->setToolTip("Hide the identifiers that the filter above the monitor table hides");
  connect(followFilter_, &QCheckBox::toggled, this, [this] { SetDisplayFilter(displayFilter_); });

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* options = new QHBoxLayout;
  options->addWidget(hideSilent_);
  options->addWidget(silentSeconds_);
  options->addSpacing(12);
  options->addWidget(followFilter_);
  options->addStretch();
  layout->addLayout(options);
  layout->addWidget(table_, 1);
  layout->addWidget(source_);
  setWidget(body);

  RefreshWhileShown(this, timer_, [this] { Refresh(); });
}

// The filter is kept even while the box is unticked, so that ticking it later applies the latest
// one without the caller giving it again.
void FramesByIdDock::SetDisplayFilter(const DisplayFilter& filter) {
  displayFilter_ = filter;
  filter_->SetDisplayFilter(followFilter_->isChecked() ? filter : DisplayFilter{});
}

// The width at which the columns fit without scrolling sideways, with the frame, the scroll bar
// and the layout's margins. Hidden columns take no room.
int FramesByIdDock::ColumnsWidth() const {
  int width = 0;
  for (int c = 0; c < FramesByIdModel::kColumns; ++c) {
    if (!table_->isColumnHidden(c)) width += table_->columnWidth(c);
  }
  const int frame = 2 * table_->frameWidth() + table_->verticalScrollBar()->sizeHint().width();
  const QMargins margins = widget()->layout()->contentsMargins();
  return width + frame + margins.left() + margins.right() + 4;
}

// The decoder goes in before the snapshot, so that the update and the sorting after it already
// work with the current message names and periods.
void FramesByIdDock::Refresh() {
  model_->SetDecoder(session_.Decoder());
  // The message names and the DBC's periods come from a DBC file: without one the two
  // columns would stay empty and take room from the figures.
  const bool dbc = !session_.DbcFiles().empty();
  // True only when the columns are out of step with the DBC: hidden though there is one, or shown
  // though there is none. The two columns change together, so testing one is enough.
  if (table_->isColumnHidden(FramesByIdModel::kMessage) == dbc) {
    table_->setColumnHidden(FramesByIdModel::kMessage, !dbc);
    table_->setColumnHidden(FramesByIdModel::kCycle, !dbc);
  }
  TrafficSnapshot snapshot = session_.LiveTraffic().Snapshot();
  if (!snapshot.fromFile && !session_.Capture().Capturing()) snapshot.CaptureEnded();
  const bool gateway = std::any_of(snapshot.ids.begin(), snapshot.ids.end(),
                                   [](const IdStats& e) { return e.gatewayTime; });
  const QString source(QString(snapshot.fromFile ? "Times from the file's time stamps."
                               : gateway         ? "Times from the gateway's time stamps."
                                                 : "Times from the receive clock.") +
                       " Error frames and bus errors do not reach Tarv through the gateway." +
                       (snapshot.framesNotKept == 0
                            ? QString()
                            : QString(" The first %2 of %3 identifiers are listed; the %1 frames "
                                      "of the others are counted on the bus only.")
                                  .arg(snapshot.framesNotKept)
                                  .arg(IdAggregator::kMaxKeys)
                                  .arg(snapshot.identifiers)));
  // Set only when it differs, to spare the label a new layout at each refresh.
  if (source_->text() != source) source_->setText(source);
  const int rowsBefore = model_->rowCount();
  model_->Update(std::move(snapshot));
  // A key can fall silent merely because time passes, with no key added, so hiding silent ones
  // calls for filtering at each refresh. In the other cases the order can change only with the
  // number of keys or with the values sorted by.
  if (model_->rowCount() != rowsBefore || filter_->SortsByValue() || hideSilent_->isChecked()) {
    filter_->invalidate();
    filter_->sort(filter_->sortColumn(), filter_->sortOrder());
    // The tree lays its rows out again only at the next paint, and until then holds indexes of
    // the order before: a client that reads the rows meanwhile (an accessibility client) would
    // read through indexes that no longer exist.
    table_->doItemsLayout();
  }
  // The only repaint that new values get while the rows stay the same, since Update does not
  // signal them.
  table_->viewport()->update();
}

}  // namespace tarv::app
