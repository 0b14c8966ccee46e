/*
 * Plots one DBC signal over a whole timeline and turns a click on the chart into a time. Plot
 * looks the signal up by its "Message.Signal" name and starts a scan; the owner has to keep
 * calling Poll, and the first call after the scan is done draws the chart. The scan leaves one
 * lowest and one highest value per column, so the number of points follows the widget's width and
 * not the number of rows. Names are looked up in the decoder that Refresh took last.
 */
#include "app/timeline_plot.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>

namespace tarv::app {

TimelinePlot::TimelinePlot(Timeline& timeline, DecoderSource decoder, QWidget* parent)
    : QWidget(parent),
      timeline_(timeline),
      decoderSource_(std::move(decoder)),
      choice_(new QComboBox(this)),
      plot_(new QPushButton("Plot", this)),
      status_(new QLabel(this)),
      view_(new QChartView(this)) {
  setObjectName("timelinePlot");
  choice_->setObjectName("timelinePlotSignal");
  choice_->setEditable(true);  // typed to search a long list
  choice_->setInsertPolicy(QComboBox::NoInsert);
  choice_->setMinimumContentsLength(30);
  plot_->setObjectName("timelinePlotButton");
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Signal:", this));
  row->addWidget(choice_);
  row->addWidget(plot_);
  row->addWidget(status_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addLayout(row);
  layout->addWidget(view_, 1);
  view_->setRenderHint(QPainter::Antialiasing, false);
  view_->setMinimumHeight(160);
  // A chart view is a scroll area: its mouse events go to the viewport, so the filter and the
  // cursor belong there.
  view_->viewport()->installEventFilter(this);
  view_->viewport()->setCursor(Qt::CrossCursor);
  view_->setToolTip("Click to go to that time in the table");
  connect(plot_, &QPushButton::clicked, this, [this] { Plot(choice_->currentText()); });
  Refresh();
}

TimelinePlot::~TimelinePlot() = default;

void TimelinePlot::Refresh() {
  decoder_ = decoderSource_ ? decoderSource_() : nullptr;
  const QString current = choice_->currentText();
  choice_->clear();
  if (decoder_) {
    for (const MessageDecoder& message : decoder_->Messages()) {
      for (const DbcSignal& signal : message.Message().signalList) {
        choice_->addItem(QString::fromStdString(message.Message().name + "." + signal.name));
      }
    }
  }
  // Clearing the list also cleared the text. An editable box takes a name that is not in the list,
  // so the user's choice stays even when its signal is gone.
  if (!current.isEmpty()) choice_->setCurrentText(current);
  const bool any = choice_->count() > 0;
  plot_->setEnabled(any);
  if (!any) status_->setText("Load a DBC file (File -> Load DBC...) to plot its signals.");
}

bool TimelinePlot::Plot(const QString& name) {
  if (!decoder_ || decoder_->Empty()) {
    status_->setText("Load a DBC file (File -> Load DBC...) to plot its signals.");
    return false;
  }
  for (const MessageDecoder& message : decoder_->Messages()) {
    const auto& signalList = message.Message().signalList;
    for (std::size_t i = 0; i < signalList.size(); ++i) {
      // The first match wins when two messages give the same full name.
      if (QString::fromStdString(message.Message().name + "." + signalList[i].name) != name)
        continue;
      choice_->setCurrentText(name);
      // The scan's columns are fixed here, so a later resize stretches the same points. The floor
      // of 200 covers a plot that has hardly any width yet.
      const int columns = std::max(200, view_->width());
      signal_ = std::make_unique<TimelineSignal>(timeline_, decoder_, message, i, columns);
      signal_->Start();
      // Poll draws once for each scan; this flag arms it again.
      drawn_ = false;
      status_->setText(QString("Reading %1 from %L2 rows...").arg(name).arg(timeline_.RowCount()));
      return true;
    }
  }
  status_->setText(QString("No loaded message has the signal %1.").arg(name));
  return false;
}

void TimelinePlot::Poll() {
  if (!signal_) return;
  if (!signal_->Done()) {
    status_->setText(QString("Reading %1: %L2 of %L3 rows")
                         .arg(choice_->currentText())
                         .arg(signal_->RowsScanned())
                         .arg(timeline_.RowCount()));
    return;
  }
  if (!drawn_) Draw();
}

QString TimelinePlot::StatusText() const { return status_->text(); }

void TimelinePlot::Draw() {
  drawn_ = true;
  const SignalColumns& columns = signal_->Result();
  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setMargins(QMargins(4, 4, 4, 4));
  series_ = new QLineSeries(chart);
  series_->setName(choice_->currentText());
  const double span = static_cast<double>(columns.last.ns - columns.first.ns) / 1e9;
  const double width = static_cast<double>(columns.low.size());
  // Interval stamps are plotted as the rows show them; detailed ones as seconds after the first.
  const double base = columns.first.detailed ? 0 : static_cast<double>(columns.first.ns) / 1e9;
  double lo = INFINITY, hi = -INFINITY;
  QList<QPointF> points;
  for (std::size_t c = 0; c < columns.low.size(); ++c) {
    // NaN marks a column without a sample. It gets no point, and the line runs on to the next
    // column that has one.
    if (std::isnan(columns.low[c])) continue;
    // Each point sits in the middle of its column: with 1,000 columns over 10 s from base 0,
    // column 0 is at 0.005 s and column 999 at 9.995 s.
    const double x = base + (static_cast<double>(c) + 0.5) / width * span;
    points.append({x, columns.low[c]});
    // Low and high at the same x draw a vertical stroke; a column with a single value needs one
    // point.
    if (columns.high[c] != columns.low[c]) points.append({x, columns.high[c]});
    lo = std::min(lo, columns.low[c]);
    hi = std::max(hi, columns.high[c]);
  }
  series_->replace(points);
  chart->addSeries(series_);
  auto* time = new QValueAxis(chart);
  time->setTitleText(columns.first.detailed ? "seconds after the first row" : "seconds");
  // The floor of a millisecond keeps the axis from having no length when all rows share one time.
  time->setRange(base, base + std::max(span, 1e-3));
  auto* values = new QValueAxis(chart);
  // Without samples lo is still above hi and the axis keeps its own range. Otherwise 5% is added
  // at both ends, so 0 to 200 shows as -10 to 210; a flat line gets 1 on each side.
  if (lo <= hi) {
    const double pad = lo == hi ? 1 : (hi - lo) * 0.05;
    values->setRange(lo - pad, hi + pad);
  }
  chart->addAxis(time, Qt::AlignBottom);
  chart->addAxis(values, Qt::AlignLeft);
  series_->attachAxis(time);
  series_->attachAxis(values);
  // The view gives up its former chart when it gets a new one, so the old chart is deleted here,
  // with its series and axes. series_ already points to the new chart's series.
  QChart* old = view_->chart();
  view_->setChart(chart);
  delete old;
  status_->setText(columns.samples == 0 ? QString("No row carries %1.").arg(choice_->currentText())
                                        : QString("%L1 values of %2 over %L3 s; click to go there.")
                                              .arg(columns.samples)
                                              .arg(choice_->currentText())
                                              .arg(span, 0, 'f', 3));
}

bool TimelinePlot::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::MouseButtonPress && series_ &&
      signal_ && signal_->Done()) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF value = view_->chart()->mapToValue(mouse->position(), series_);
    const SignalColumns& columns = signal_->Result();
    // This undoes the base chosen in Draw: detailed times were plotted from 0 and need the first
    // row's time added, while interval times already are the rows' own. A click at 12.5 on an
    // interval plot gives 12,500,000,000 ns.
    const double seconds = columns.first.detailed
                               ? static_cast<double>(columns.first.ns) / 1e9 + value.x()
                               : value.x();
    emit TimeChosen(
        {static_cast<std::int64_t>(std::llround(seconds * 1e9)), columns.first.detailed});
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarv::app
