/*
 * Plots chosen CAN signals against time, with a tree of messages and signals beside one or more
 * charts. Ticking a signal or changing the layout rebuilds the traces and charts. A timer then
 * drives Redraw, which reads new samples from the session's history, reduces them to the width of
 * the plot and sets the axes. Tree items and traces refer to the decoder held in decoder_, so when
 * the session has another decoder, Redraw starts again from RebuildTree. Mouse moves over a chart
 * look up values in the samples already read.
 */
#include "app/signals_plot.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QMouseEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tarv::app {
namespace {

constexpr int kRedrawMs = 100;
// Extended flag, ID and signal index together identify a signal. RebuildTree stores them on each
// signal item and RebuildCharts reads them back.
constexpr int kExtendedRole = Qt::UserRole, kIdRole = Qt::UserRole + 1,
              kIndexRole = Qt::UserRole + 2;

// Extended IDs are padded to eight digits, standard ones are not: 0x123 reads 00000123 or 123, so
// the two kinds stay apart in the tree.
QString IdText(bool extended, std::uint32_t id) {
  return extended ? QString::asprintf("%08X", id) : QString::asprintf("%X", id);
}

}  // namespace

// One plotted signal: its key, its scaling, the samples read so far and the chart objects that
// show it. It lives from one RebuildCharts to the next.
struct SignalsWindow::Trace {
  bool extended = false;
  std::uint32_t id = 0;
  std::size_t index = 0;
  QString label, unit;
  const MessageDecoder* message = nullptr;  // of decoder_, which the window holds
  double factor = 1, offset = 0;
  bool integer = false;  // every value the signal takes is a whole number
  SignalSamples samples;
  std::size_t next = 0;  // the history's frame the next read starts at
  std::vector<PlotPoint> points;
  // These pointers do not own. The view owns the chart, and the chart owns its series and axes. In
  // the one-chart layout all traces share the same chart and time axis.
  QChart* chart = nullptr;
  QLineSeries* series = nullptr;
  QValueAxis* axis = nullptr;
  QValueAxis* time = nullptr;
};

// chartsLayout_ is built on charts_, and members are initialised in the order of their
// declaration, so charts_ must be declared before it.
SignalsWindow::SignalsWindow(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window),
      session_(session),
      tree_(new QTreeWidget(this)),
      search_(new QLineEdit(this)),
      layout_(new QComboBox(this)),
      whole_(new QCheckBox("Whole capture", this)),
      seconds_(new QSpinBox(this)),
      cursor_(new QLabel(this)),
      hint_(new QLabel(this)),
      charts_(new QWidget(this)),
      chartsLayout_(new QVBoxLayout(charts_)) {
  setObjectName("signalsWindow");
  setWindowTitle("Signals");
  tree_->setObjectName("signalTree");
  tree_->setHeaderLabel("Messages and signals");
  connect(tree_, &QTreeWidget::itemChanged, this, [this] { RebuildCharts(); });
  search_->setObjectName("signalSearch");
  search_->setPlaceholderText("Search messages and signals");
  search_->setClearButtonEnabled(true);
  connect(search_, &QLineEdit::textChanged, this, [this] { ApplySearch(); });
  layout_->setObjectName("plotLayout");
  layout_->addItems({"One chart, an axis each", "A chart each, stacked"});
  // Connected after addItems, because filling an empty combo box selects its first item and would
  // call RebuildCharts before the tree is built.
  connect(layout_, &QComboBox::currentIndexChanged, this, [this] { RebuildCharts(); });
  seconds_->setObjectName("plotSeconds");
  seconds_->setRange(1, 3600);
  seconds_->setValue(30);
  seconds_->setPrefix("Last ");
  seconds_->setSuffix(" s");
  whole_->setObjectName("wholeCapture");
  connect(whole_, &QCheckBox::toggled, seconds_, &QWidget::setDisabled);
  // The spin box needs no such handler: the next timed Redraw reads its value.
  connect(whole_, &QCheckBox::toggled, this, [this] { Redraw(); });
  cursor_->setObjectName("plotCursor");
  cursor_->setWordWrap(true);
  hint_->setWordWrap(true);
  chartsLayout_->setContentsMargins(0, 0, 0, 0);

  auto* options = new QHBoxLayout;
  options->addWidget(seconds_);
  options->addWidget(whole_);
  options->addSpacing(16);
  options->addWidget(layout_);
  options->addStretch();
  auto* right = new QWidget(this);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addLayout(options);
  rightLayout->addWidget(hint_);
  rightLayout->addWidget(charts_, 1);
  rightLayout->addWidget(cursor_);
  auto* left = new QWidget(this);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(search_);
  leftLayout->addWidget(tree_, 1);
  auto* split = new QSplitter(this);
  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(1, 1);
  split->setSizes({260, 740});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split);
  resize(1000, 600);

  timer_.setInterval(kRedrawMs);
  connect(&timer_, &QTimer::timeout, this, &SignalsWindow::Redraw);
  // Comes last because it uses the tree, the hint, the search field and the chart area, and ends
  // in a first Redraw.
  RebuildTree();
}

// Defined here, where Trace is a complete type, as deleting the traces through their unique_ptr
// requires.
SignalsWindow::~SignalsWindow() = default;

std::vector<QChartView*> SignalsWindow::Views() const { return views_; }

// Makes every signal item anew and unticked, so earlier ticks are lost. decoder_ must be set
// first: the chain RebuildCharts, Redraw compares it with the session's decoder and would
// otherwise come back here without end.
void SignalsWindow::RebuildTree() {
  decoder_ = session_.Decoder();
  // Setting up the items would emit itemChanged again and again, each time rebuilding charts from
  // a half-filled tree. The block lasts to the end of the method, so RebuildCharts is called
  // directly below.
  const QSignalBlocker quiet(tree_);
  tree_->clear();
  for (const MessageDecoder& m : decoder_->Messages()) {
    const DbcMessage& message = m.Message();
    auto* top =
        new QTreeWidgetItem(tree_, {QString("%1 (%2)").arg(QString::fromStdString(message.name),
                                                           IdText(message.extended, message.id))});
    for (std::size_t i = 0; i < message.signalList.size(); ++i) {
      const DbcSignal& s = message.signalList[i];
      QString text = QString::fromStdString(s.name);
      if (!s.unit.empty()) text += " [" + QString::fromStdString(s.unit) + "]";
      auto* item = new QTreeWidgetItem(top, {text});
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, Qt::Unchecked);
      item->setData(0, kExtendedRole, message.extended);
      item->setData(0, kIdRole, message.id);
      // The position in signalList serves as the key, so it is valid only together with the
      // decoder the tree was built from.
      item->setData(0, kIndexRole, static_cast<qulonglong>(i));
      item->setToolTip(0, QString::fromStdString(s.comment));
    }
  }
  hint_->setText(decoder_->Empty()
                     ? "Load a DBC file (File \u2192 Load DBC...) to pick its signals here."
                     : "Tick the signals to plot.");
  ApplySearch();
  RebuildCharts();
}

// Ticks a signal by name, as a user would; the tick emits itemChanged and so rebuilds the charts.
// The added " (" and " [" make the names match whole: Speed finds "Speed [km/h]" but not "Speed2".
// A message of the right name without the signal does not end the search. An already ticked signal
// also returns true.
bool SignalsWindow::Pick(const QString& message, const QString& signal) {
  for (int m = 0; m < tree_->topLevelItemCount(); ++m) {
    QTreeWidgetItem* top = tree_->topLevelItem(m);
    if (!top->text(0).startsWith(message + " (")) continue;
    for (int s = 0; s < top->childCount(); ++s) {
      QTreeWidgetItem* item = top->child(s);
      if (item->text(0) == signal || item->text(0).startsWith(signal + " [")) {
        item->setCheckState(0, Qt::Checked);
        return true;
      }
    }
  }
  return false;
}

QChart* SignalsWindow::NewChart() {
  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignTop);
  chart->setMargins(QMargins(4, 4, 4, 4));
  auto* view = new QChartView(chart, charts_);
  view->setRenderHint(QPainter::Antialiasing, false);  // thousands of segments, redrawn often
  // Mouse events go to the viewport, not to the view, so eventFilter is installed there. Without
  // tracking, moves would arrive only while a button is held.
  view->viewport()->installEventFilter(this);
  view->viewport()->setMouseTracking(true);
  chartsLayout_->addWidget(view, 1);
  views_.push_back(view);
  return chart;
}

// A message shows when its name or one of its signals' names holds the text; its signals show
// when the message's name holds it, or their own names do. Checked signals stay plotted.
void SignalsWindow::ApplySearch() {
  // Empty text is contained in every name, so clearing the search shows everything. The message
  // text includes the ID and the signal text the unit, so both can be searched too.
  const QString text = search_->text().trimmed();
  for (int m = 0; m < tree_->topLevelItemCount(); ++m) {
    QTreeWidgetItem* top = tree_->topLevelItem(m);
    const bool messageMatches = top->text(0).contains(text, Qt::CaseInsensitive);
    bool anySignal = false;
    for (int s = 0; s < top->childCount(); ++s) {
      QTreeWidgetItem* item = top->child(s);
      const bool matches = messageMatches || item->text(0).contains(text, Qt::CaseInsensitive);
      item->setHidden(!matches);
      anySignal = anySignal || matches;
    }
    top->setHidden(!messageMatches && !anySignal);
    // Opens a message only when the match is in its signals, which would otherwise stay out of
    // sight in a closed branch.
    if (!text.isEmpty() && anySignal && !messageMatches) top->setExpanded(true);
  }
}

void SignalsWindow::RebuildCharts() {
  // Deleting a view deletes its chart, series and axes, to which the old traces still point. The
  // traces are therefore cleared before anything can draw with them.
  for (QChartView* view : views_) delete view;
  views_.clear();
  traces_.clear();
  for (int m = 0; m < tree_->topLevelItemCount(); ++m) {
    QTreeWidgetItem* top = tree_->topLevelItem(m);
    for (int s = 0; s < top->childCount(); ++s) {
      QTreeWidgetItem* item = top->child(s);
      if (item->checkState(0) != Qt::Checked) continue;
      auto trace = std::make_unique<Trace>();
      trace->extended = item->data(0, kExtendedRole).toBool();
      trace->id = item->data(0, kIdRole).toUInt();
      trace->index = static_cast<std::size_t>(item->data(0, kIndexRole).toULongLong());
      // The key comes from a tree built from this same decoder_, which is why Find is expected to
      // have the message. The tree and decoder_ must be replaced together.
      const DbcSignal& signal =
          decoder_->Find(trace->extended, trace->id)->Message().signalList[trace->index];
      trace->unit = QString::fromStdString(signal.unit);
      trace->message = decoder_->Find(trace->extended, trace->id);
      trace->factor = signal.factor;
      trace->offset = signal.offset;
      // A whole factor and offset turn whole raw values into whole results: factor 2 and offset
      // -40 make raw 25 into 10. Factor 0.5 fails the test. Zero is excluded separately, since it
      // would pass as whole.
      trace->integer = signal.factor != 0 && std::trunc(signal.factor) == signal.factor &&
                       std::trunc(signal.offset) == signal.offset;
      // Cuts the ID off the message text: "Engine (123)" and the signal Speed give "Engine.Speed".
      trace->label = top->text(0).section(" (", 0, 0) + "." + QString::fromStdString(signal.name);
      traces_.push_back(std::move(trace));
    }
  }
  const bool stacked = layout_->currentIndex() == 1;
  QChart* shared = nullptr;
  QValueAxis* sharedTime = nullptr;
  for (std::size_t i = 0; i < traces_.size(); ++i) {
    Trace& t = *traces_[i];
    // Stacked, each trace gets its own chart and time axis; otherwise only the first trace makes
    // them and the rest join.
    if (stacked || shared == nullptr) {
      shared = NewChart();
      sharedTime = new QValueAxis;
      sharedTime->setTitleText("s");
      shared->addAxis(sharedTime, Qt::AlignBottom);
    }
    t.chart = shared;
    t.time = sharedTime;
    t.series = new QLineSeries;
    t.series->setName(t.unit.isEmpty() ? t.label : t.label + " [" + t.unit + "]");
    t.series->setUseOpenGL(false);
    shared->addSeries(t.series);
    t.axis = new QValueAxis;
    // The chart gives the series its colour in addSeries, so the colour can be read only after
    // that call.
    t.axis->setLabelsColor(t.series->color());
    if (t.integer) {
      // Whole values on whole ticks: a gear or a mode reads 3, not 2.750.
      t.axis->setLabelFormat("%d");
      // Dynamic ticks are placed from an anchor and an interval, both of which Redraw sets from
      // the values in view.
      t.axis->setTickType(QValueAxis::TicksDynamic);
    }
    // In one chart the axes take turns left and right.
    shared->addAxis(t.axis, !stacked && i % 2 == 1 ? Qt::AlignRight : Qt::AlignLeft);
    // A series can be attached only to an axis already added to the same chart, so addAxis comes
    // first.
    t.series->attachAxis(sharedTime);
    t.series->attachAxis(t.axis);
  }
  hint_->setVisible(traces_.empty());
  generation_ = ~std::uint64_t{0};  // read every sample again
  Redraw();
}

// Works in two passes. The first reads new samples for all traces and finds the earliest and
// latest time among them; the second draws each trace over that common time span, so stacked
// charts line up.
void SignalsWindow::Redraw() {
  if (session_.Decoder() != decoder_) return RebuildTree();
  SignalHistory& history = session_.Signals();
  const std::uint64_t generation = history.Generation();
  // next is a position within one generation of the history, so it is reset together with the
  // samples read under the old one.
  if (generation != generation_) {
    generation_ = generation;
    for (auto& t : traces_) {
      t->samples.Clear();
      t->next = 0;
    }
  }
  // Starting from the opposite extremes leaves first above last when no trace has a sample, and
  // the method then returns without touching the charts.
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (auto& t : traces_) {
    // The returned position is where the next call continues, so each redraw reads only the frames
    // added since.
    t->next = history.Read(t->extended, t->id, t->index, t->next, t->samples);
    if (t->samples.timesNs.empty()) continue;
    first = std::min(first, t->samples.timesNs.front());
    last = std::max(last, t->samples.timesNs.back());
  }
  if (traces_.empty() || first > last) return;
  const std::int64_t origin = history.OriginNs();
  // Saturating: a file's times may sit at either end of what 64 bits hold.
  std::int64_t begin = first;
  // With the latest sample at 100 s and a setting of 30, the view begins at 70 s. If the first
  // sample is at 80 s, it begins there, with no blank stretch before the data.
  if (!whole_->isChecked() &&
      !__builtin_sub_overflow(last, std::int64_t{seconds_->value()} * kNsPerSecond, &begin)) {
    begin = std::max(first, begin);
  }
  // A single sample gives the same begin and end; one nanosecond more keeps the time range from
  // being empty.
  const std::int64_t end = last > begin ? last : begin + (begin < INT64_MAX ? 1 : 0);
  for (auto& t : traces_) {
    // One column a pixel, but at least 100, because the plot area can have no width before the
    // window is laid out.
    const int columns = std::max(100, static_cast<int>(t->chart->plotArea().width()));
    ReduceMinMax(t->samples, origin, begin, end, columns, t->points);
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(t->points.size()));
    // lowest, not min: for a double, min is the smallest positive value and would be wrong for
    // signals that stay below zero.
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    for (const PlotPoint& p : t->points) {
      points.append({p.x, p.y});
      low = std::min(low, p.y);
      high = std::max(high, p.y);
    }
    // Replacing all points at once makes the chart update once, not once a point.
    t->series->replace(points);
    // Without points, low and high still hold their starting extremes and would make a meaningless
    // range.
    if (points.isEmpty()) continue;
    // Values from 0 to 100 get a margin of 5, so the axis runs from -5 to 105. A flat signal at 40
    // gets 2, and one at 0 gets 1, so the axis always has some height.
    const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
    t->axis->setRange(low - pad, high + pad);
    if (t->integer) {
      // About five ticks, a whole number apart, from a whole number.
      const double step = std::max(1.0, std::ceil((high - low + 2 * pad) / 5));
      t->axis->setTickAnchor(std::floor(low));
      t->axis->setTickInterval(step);
    }
    const auto seconds = [origin](std::int64_t ns) {
      // Both times become doubles before the subtraction, so times far apart cannot overflow 64
      // bits.
      return (static_cast<double>(ns) - static_cast<double>(origin)) / 1e9;
    };
    t->time->setRange(seconds(begin), seconds(end));
  }
}

void SignalsWindow::ShowCursorAt(double seconds) {
  const double atNs = static_cast<double>(session_.Signals().OriginNs()) + seconds * 1e9;
  // Converting a double outside the 64-bit range to an integer is undefined in C++, so the ends
  // are cut off just inside it, before the cast.
  const std::int64_t at = atNs >= 9.2e18    ? INT64_MAX
                          : atNs <= -9.2e18 ? INT64_MIN
                                            : static_cast<std::int64_t>(atNs);
  QStringList parts;
  for (const auto& t : traces_) {
    const auto& times = t->samples.timesNs;
    // Finds the last sample at or before the cursor; the times must be in ascending order. With
    // samples at 10, 20 and 30, a cursor at 25 lands on 30, and one step back gives the value at
    // 20. At exactly 20 the result is the same.
    const auto it = std::upper_bound(times.begin(), times.end(), at);
    if (it == times.begin()) continue;  // nothing yet at that time
    const double value = t->samples.values[static_cast<std::size_t>(it - times.begin()) - 1];
    QString part = t->label + " = " + QString::number(value, 'g', 10) +
                   (t->unit.isEmpty() ? QString() : " " + t->unit);
    // The value table names raw values: the raw value is the physical one unscaled.
    const double raw = (value - t->offset) / t->factor;
    // A zero factor makes raw infinite or not a number, and such a value is skipped. The limit
    // keeps llround within 64 bits; the rounding removes the small error left by the division.
    if (t->message != nullptr && std::isfinite(raw) && std::abs(raw) < 9e18) {
      const std::string& named = t->message->Text(t->index, std::llround(raw));
      if (!named.empty()) part += " (" + QString::fromStdString(named) + ")";
    }
    parts << part;
  }
  cursor_->setText(QString("At %1 s: ").arg(seconds, 0, 'f', 3) +
                   (parts.isEmpty() ? QString("no values yet") : parts.join("; ")));
}

// Drawing at once spares the wait for the first timer tick and picks up a decoder changed while
// the window was hidden.
void SignalsWindow::showEvent(QShowEvent* event) {
  Redraw();
  timer_.start();  // only while the window shows
  QWidget::showEvent(event);
}

// Samples are not read while hidden. Each trace keeps its next position, so the following Redraw
// catches up from there.
void SignalsWindow::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

bool SignalsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove) {
    for (const auto& t : traces_) {
      // The watched object is the viewport, and its parent is the view.
      auto* view = qobject_cast<QChartView*>(watched->parent());
      if (view == nullptr || view->chart() != t->chart) continue;
      const QPointF position = static_cast<QMouseEvent*>(event)->position();
      if (t->chart->plotArea().contains(position)) {
        ShowCursorAt(t->chart->mapToValue(position, t->series).x());
      }
      // Traces of one chart share its time axis, so the first match gives the right x for all and
      // the loop can end.
      break;
    }
  }
  // The event goes on to the chart as usual; this filter only looks at it.
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarv::app
