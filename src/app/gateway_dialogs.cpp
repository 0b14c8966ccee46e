/*
 * Lets the user find a gateway, change its baud rate and wait for its restart. The device search
 * alternates between two threads: a timer tick starts one discovery pass on a worker, the pass
 * posts its result back, and PassDone joins the worker before the next tick may start another. The
 * device list is filled once, after the last pass. The waiting window and the rate display need no
 * worker and run on timers alone.
 */
#include "app/gateway_dialogs.h"
#include "app/texts.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "app/view_rules.h"
#include "resources/string_table.h"

namespace tarv::app {
search::search(LinkSettings& settings, const DiscoveryTarget& target, double scale, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      discovery_(target.address, target.port),
      list_(new QTableWidget(0, 8, this)),
      ok_(new QPushButton("OK", this)),
      refresh_(new QPushButton("Refresh", this)),
      status_(new QLabel(this)),
      progress_(new QProgressBar(this)) {
  setObjectName("173");
  setWindowTitle("Searching Devices...");
  list_->setObjectName("1191");
  ok_->setObjectName("1");
  ok_->setDefault(true);
  refresh_->setObjectName("1081");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  status_->setObjectName("1020");
  progress_->setObjectName("1079");
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);

  const Str titles[8] = {Str::TitleNumber,           Str::DeviceSerialNumber, Str::DeviceType,
                         Str::DeviceIpAddress,       Str::DeviceMacAddress,   Str::DeviceVersion,
                         Str::DevicePasswordSetting, Str::DeviceStatus};
  const int widths[8] = {35, 90, 90, 90, 120, 50, 110, 162};
  QStringList headers;
  for (Str id : titles) headers << Text(id);
  list_->setHorizontalHeaderLabels(headers);
  for (int c = 0; c < 8; ++c) list_->setColumnWidth(c, ScaledWidth(widths[c], scale));
  // Wide enough for a whole MAC address in the font in use.
  list_->setColumnWidth(4,
                        std::max(list_->columnWidth(4),
                                 list_->fontMetrics().horizontalAdvance("00-00-00-00-00-00") + 16));
  list_->verticalHeader()->hide();
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setMinimumSize(ScaledWidth(760, scale), 200);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(refresh_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  layout->addWidget(status_);
  layout->addWidget(progress_);

  // Column 3 holds the IP address, in the order Fill writes the cells. OK stays disabled until a
  // row is clicked, so Enter cannot accept the dialog without a pick.
  connect(list_, &QTableWidget::cellClicked, this, [this](int row) {
    if (row < 0) return;
    ok_->setEnabled(true);
    settings_.gatewayAddress = list_->item(row, 3)->text().toStdString();
  });
  connect(ok_, &QPushButton::clicked, this, &search::accept);
  connect(cancel, &QPushButton::clicked, this, &search::reject);
  // Refresh is enabled only after the last pass has been joined, so Restart never changes the
  // discovery while a worker is using it.
  connect(refresh_, &QPushButton::clicked, this, [this] {
    discovery_.Restart();
    list_->setRowCount(0);
    StartSearch();
  });
  timer_.setInterval(300);
  connect(&timer_, &QTimer::timeout, this, &search::Tick);
  StartSearch();
}

// Waits for a pass still under way, because it works on discovery_ and posts to this dialog.
// Closing can therefore take as long as the rest of that pass; a PassDone still queued is dropped
// with the dialog.
search::~search() {
  timer_.stop();
  if (worker_.joinable()) worker_.join();
}

// Shared by the constructor and Refresh. The first pass starts one timer interval later, not in
// this call.
void search::StartSearch() {
  status_->setText(Text(Str::Searching));
  progress_->setValue(0);
  ok_->setEnabled(false);
  refresh_->setEnabled(false);
  list_->clearSelection();
  timer_.start();
}

void search::Tick() {
  // The thread stays joinable after its function has returned, until PassDone joins it. So a tick
  // also skips while a result is waiting in the queue, and passes never overlap or overtake each
  // other.
  if (worker_.joinable()) return;  // the last pass is still collecting replies
  worker_ = std::jthread([this] {
    const DiscoverySearch::Tick tick = discovery_.RunDiscoveryPass();
    QMetaObject::invokeMethod(
        this, [this, tick] { PassDone(tick); }, Qt::QueuedConnection);
  });
}

void search::PassDone(DiscoverySearch::Tick tick) {
  // Posting this call was the worker's last step, so the join hardly waits. It also frees worker_
  // for the next tick, and from here the GUI thread may read the discovery's devices.
  worker_.join();
  progress_->setValue(tick.progress);
  if (!tick.finished) return;
  timer_.stop();
  status_->setText(Text(Str::SearchingCompleted));
  refresh_->setEnabled(true);
  Fill();
}

void search::Fill() {
  const auto& devices = discovery_.Devices();
  list_->setRowCount(static_cast<int>(devices.size()));
  for (int row = 0; row < static_cast<int>(devices.size()); ++row) {
    const CEquipment& d = devices[static_cast<std::size_t>(row)];
    // The order must match the titles in the constructor, and the address must stay at index 3,
    // where the click handler reads it.
    const std::string* texts[8] = {&d.rowNumber,  &d.serialNumber, &d.device,          &d.ipAddress,
                                   &d.macAddress, &d.version,      &d.passwordSetting, &d.status};
    for (int c = 0; c < 8; ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(*texts[c]));
      item->setTextAlignment(Qt::AlignCenter);
      list_->setItem(row, c, item);
    }
  }
}

// The flag is set both here and in reject, so a choice left from an earlier search does not
// survive Cancel or Escape.
void search::accept() {
  gatewayPicked_ = true;
  settings_.gatewayChosen = true;
  QDialog::accept();
}

void search::reject() {
  gatewayPicked_ = false;
  settings_.gatewayChosen = false;
  QDialog::reject();
}

CdlgWaiting::CdlgWaiting(QWidget* parent, int tickMs)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint), progress_(new QProgressBar(this)) {
  setObjectName("102");
  progress_->setObjectName("1079");
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(progress_);
  auto* label = new QLabel("Restarting, please wait……", this);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  setFixedWidth(360);
  timer_.setInterval(tickMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Ticks 1 to 100 move the bar to the full 100 and tick 101 closes the window, so the full bar
    // stays visible for one interval. At 100 ms a tick that is about 10.1 seconds. It closes
    // through accept, as reject does nothing here.
    if (++ticks_ > 100) {
      timer_.stop();
      accept();
      return;
    }
    progress_->setValue(ticks_);
  });
  timer_.start();
}

AlterBaudRate::AlterBaudRate(Session& session, std::function<void()> startCapturing,
                             QWidget* parent)
    : QDialog(parent), session_(session) {
  setObjectName("164");
  setWindowTitle("Change Baud Rate");
  auto* interface = new QComboBox(this);
  interface->setObjectName("1035");
  interface->addItem("Can");
  auto* address = new QLabel(QString::fromStdString(session.Settings().gatewayAddress), this);
  address->setObjectName("1056");
  auto* current = new QLabel(QString::fromStdString(BaudRateShown(session.ConfigState())), this);
  current->setObjectName("1055");
  // After Modify and the restart the field follows the gateway: changing, then the new rate.
  auto* follow = new QTimer(this);
  // The dialog polls the session every 250 ms, so the session must outlive it.
  connect(follow, &QTimer::timeout, this, [this, current] {
    current->setText(QString::fromStdString(BaudRateShown(session_.ConfigState())));
  });
  follow->start(250);
  auto* rates = new QComboBox(this);
  rates->setObjectName("1034");
  for (const BaudRate& rate : kBaudRates) {
    rates->addItem(QString::fromUtf8(rate.text.data(), static_cast<qsizetype>(rate.text.size())),
                   rate.code);
    // Selects the entry for the default code. The handler below is connected only afterwards: the
    // first addItem makes entry 0 current, which would overwrite code_ before its own entry was
    // reached.
    if (rate.code == code_) rates->setCurrentIndex(rates->count() - 1);
  }
  connect(rates, &QComboBox::currentIndexChanged, this, [this, rates](int index) {
    code_ = static_cast<std::uint8_t>(rates->itemData(index).toUInt());
  });

  auto* group = new QGroupBox("Device Information", this);
  auto* form = new QFormLayout(group);
  form->addRow("Interface selection :", interface);
  form->addRow("IP Address :", address);
  form->addRow("Current Baud Rate :", current);
  form->addRow("The baud rate is modified to :", rates);

  auto* modify = new QPushButton("Modify", this);
  modify->setObjectName("1046");
  auto* start = new QPushButton("Start capturing", this);
  start->setObjectName("1");
  start->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  // Leaves the dialog open so the change can be followed, and shows the new state at once instead
  // of at the next poll.
  connect(modify, &QPushButton::clicked, this, [this, current] {
    session_.ChangeBaudRate(code_);
    current->setText(QString::fromStdString(BaudRateShown(session_.ConfigState())));
  });
  // The callback is held by value, as it runs long after the constructor returned, and it may be
  // empty. It runs before the dialog closes.
  connect(start, &QPushButton::clicked, this, [this, startCapturing] {
    if (startCapturing) startCapturing();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(modify);
  buttons->addStretch();
  buttons->addWidget(start);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  rates->setFocus();
}

}  // namespace tarv::app
