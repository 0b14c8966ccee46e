/*
 * Shows the traffic counters as labelled figures and a chart with two lines. A refresh takes one
 * snapshot from the session and fills the figures and the chart from it, so they agree with each
 * other. Load is the bits counted against a baud rate, which is the user's choice or what the
 * session holds of the gateway's settings; without a rate the load figures say so and the load
 * line is empty. Figures are looked up by name, so the constructor has to add a name before a
 * refresh asks for it.
 */
#include "app/bus_view.h"
#include "app/dock_refresh.h"

#include <QChart>
#include <QChartView>
#include <QFormLayout>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

#include "gateway_config/config_block.h"

namespace tarv::app {
namespace {

// This entry carries no rate as its item data, so Baud() tests for it before it reads that data.
constexpr int kFromGateway = 0;  // the first choice of the baud rate

QString Number(std::uint64_t n) { return QLocale::system().toString(static_cast<qulonglong>(n)); }

}  // namespace

BusStatisticsDock::BusStatisticsDock(Session& session, QWidget* parent)
    : QDockWidget("Bus Statistics", parent),
      session_(session),
      baud_(new QComboBox(this)),
      // The view owns the chart it is made with; one set on it later would leave the first.
      chart_(new QChartView(new QChart, this)),
      rate_(new QLineSeries(this)),
      load_(new QLineSeries(this)),
      time_(new QValueAxis(this)),
      rateAxis_(new QValueAxis(this)),
      loadAxis_(new QValueAxis(this)) {
  setObjectName("busStatistics");
  baud_->addItem("From the gateway");
  for (const BaudRate& rate : kBaudRates) {
    baud_->addItem(QString::fromUtf8(rate.text.data(), static_cast<qsizetype>(rate.text.size())),
                   rate.bitsPerSecond);
  }
  // Connected after the entries are in: the first addItem moves the current index from -1 to 0,
  // and a Refresh at that point would find no figures yet.
  connect(baud_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });

  auto* body = new QWidget(this);
  auto* columns = new QHBoxLayout(body);
  auto* form = new QFormLayout;
  // These texts are also the keys Refresh passes to Figure(), whose at() throws for a name that
  // was not added here.
  for (const char* name :
       {"Frames", "Received", "Sent", "Standard", "Extended", "Remote", "Identifiers",
        "Frames/s (last second)", "Frames/s (average)", "Bus load", "Peak load (1 s)"}) {
    AddFigure(form, name);
  }
  form->addRow("Baud rate :", baud_);
  auto* note = new QLabel(
      "Bits on the wire with their stuff bits. Error frames and bus errors do not reach Tarv "
      "through the gateway.",
      this);
  note->setWordWrap(true);
  auto* left = new QVBoxLayout;
  left->addLayout(form);
  left->addWidget(note);
  left->addStretch();
  columns->addLayout(left);
  columns->addWidget(chart_, 1);
  setWidget(body);

  QChart* chart = chart_->chart();
  chart->setTitle("Last ten minutes");
  chart->legend()->setAlignment(Qt::AlignBottom);
  rate_->setName("Frames/s");
  load_->setName("Bus load %");
  // Series and axes must belong to the chart before one is attached to the other. Both lines share
  // the time axis; frames read on the left scale and load on the right.
  chart->addSeries(rate_);
  chart->addSeries(load_);
  time_->setTitleText("s");
  time_->setLabelFormat("%d");
  rateAxis_->setLabelFormat("%d");
  loadAxis_->setRange(0, 100);
  loadAxis_->setLabelFormat("%d%%");
  chart->addAxis(time_, Qt::AlignBottom);
  chart->addAxis(rateAxis_, Qt::AlignLeft);
  chart->addAxis(loadAxis_, Qt::AlignRight);
  rate_->attachAxis(time_);
  rate_->attachAxis(rateAxis_);
  load_->attachAxis(time_);
  load_->attachAxis(loadAxis_);
  chart_->setRenderHint(QPainter::Antialiasing);
  chart_->setMinimumSize(360, 200);

  RefreshWhileShown(this, timer_, [this] { Refresh(); });
}

void BusStatisticsDock::AddFigure(QFormLayout* form, const QString& name) {
  auto* value = new QLabel("0", this);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for twelve grouped digits, so the form does not shift as the counts grow.
  value->setMinimumWidth(value->fontMetrics().horizontalAdvance("000,000,000,000"));
  figures_[name] = value;
  form->addRow(name + " :", value);
}

// A rate picked by hand wins. Otherwise the gateway's text must equal one of kBaudRates exactly;
// an unread or unlisted text gives 0.
std::uint32_t BusStatisticsDock::Baud() const {
  if (baud_->currentIndex() != kFromGateway) return baud_->currentData().toUInt();
  // While a restart changes the rate, neither the old nor the new one is sure to be the bus's.
  if (!session_.ConfigState().changingToText.empty()) return 0;
  const std::string& read = session_.ConfigState().currentBaudRateText;
  for (const BaudRate& rate : kBaudRates) {
    if (rate.text == read) return rate.bitsPerSecond;
  }
  return 0;
}

void BusStatisticsDock::Refresh() {
  TrafficSnapshot s = session_.LiveTraffic().Snapshot();
  if (!s.fromFile && !session_.Capture().Capturing()) s.CaptureEnded();
  const BusTotals& t = s.totals;
  const std::uint32_t baud = Baud();
  const std::string read = BaudRateShown(session_.ConfigState());
  baud_->setItemText(kFromGateway, read.empty()
                                       ? "From the gateway (not read)"
                                       : "From the gateway (" + QString::fromStdString(read) + ")");
  Figure("Frames")->setText(Number(t.frames));
  Figure("Received")->setText(Number(t.received));
  Figure("Sent")->setText(Number(t.sent));
  Figure("Standard")->setText(Number(t.standard));
  Figure("Extended")->setText(Number(t.extended));
  Figure("Remote")->setText(Number(t.remote));
  // Every identifier is counted; Frames by ID lists the first kMaxKeys.
  Figure("Identifiers")
      ->setText(s.framesNotKept == 0 ? Number(s.identifiers)
                                     : Number(s.identifiers) + " (Frames by ID lists the first " +
                                           Number(IdAggregator::kMaxKeys) + ")");
  // A capture's newest second is still filling; its figures are those of the one before. An
  // opened file's seconds are all whole.
  std::vector<BusSecond> seconds = s.history;
  if (!s.fromFile && !seconds.empty()) seconds.pop_back();
  // The second that ends at the bus's latest frame, as Frames by ID counts it.
  Figure("Frames/s (last second)")->setText(Number(s.framesLastSecond));
  Figure("Frames/s (average)")->setText(QString::number(t.FramesPerSecond(), 'f', 1));
  const QString unknown = "baud rate not known";
  Figure("Bus load")->setText(baud ? QString::number(t.LoadPercent(baud), 'f', 2) + " %" : unknown);
  Figure("Peak load (1 s)")
      ->setText(baud ? QString::number(t.PeakLoadPercent(baud), 'f', 2) + " %" : unknown);

  QList<QPointF> rates, loads;
  // Starting at 10 keeps a usable scale on the axis while the bus is silent or nearly so.
  double peakRate = 10;
  for (const BusSecond& second : seconds) {
    const double x = static_cast<double>(second.window);
    rates << QPointF(x, second.frames);
    peakRate = std::max(peakRate, static_cast<double>(second.frames));
    // One second's bits over the bits a second can carry: 125,000 bits at 500,000 bits a second
    // plot as 25.
    if (baud) loads << QPointF(x, 100.0 * static_cast<double>(second.bits) / baud);
  }
  rate_->replace(rates);
  load_->replace(loads);
  const double newest = seconds.empty() ? 0 : static_cast<double>(seconds.back().window);
  // The axis ends one past the newest second but not before 60, and does not start below 0: a
  // newest second of 20 shows 0 to 60, one of 100 shows 0 to 101.
  time_->setRange(std::max(0.0, newest - kHistorySeconds + 1), std::max(60.0, newest + 1));
  rateAxis_->setRange(0, peakRate * 1.1);
  rateAxis_->applyNiceNumbers();
}

}  // namespace tarv::app
