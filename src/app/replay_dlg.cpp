/*
 * Runs the replay dialog: a chosen log is read through the filter and direction into log_, and
 * Start hands that log and the options to a replayer made by the session. While it runs, a timer
 * polls the replayer's progress for the bar and the text. The end comes back as a queued call to
 * Ended, which joins the replayer and releases the controls. UpdateButtons derives what is enabled
 * from log_ and the replayer's state, so it has to follow each change of either.
 */
#include "app/replay_dlg.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <cmath>

#include "files/capture_commands.h"
#include "resources/string_table.h"

namespace tarv::app {
namespace {

// Groups digits the English way whatever the system's locale: 1234567 becomes "1,234,567".
QString Count(std::uint64_t n) { return QLocale(QLocale::English).toString(qulonglong{n}); }

QString Seconds(std::int64_t ns) { return QString::number(static_cast<double>(ns) / 1e9, 'f', 3); }

QString SummaryOf(const ReplayLog& log) {
  // A log that was not scanned has no totals to show, so this comes before the counts are read.
  if (!log.scanned) return "A pipe: its frames are played as they come, once";
  // A count that has reached the limit is only a lower bound, and the text says so.
  const QString identifiers = log.identifiers >= ReplayLog::kMaxIdentifiersCounted
                                  ? "at least " + Count(log.identifiers)
                                  : Count(log.identifiers);
  QString text = QString("%1 frames of %2 identifiers over %3 s")
                     .arg(Count(log.frameCount), identifiers, Seconds(log.durationNs));
  if (log.filteredOut != 0) text += "; " + Count(log.filteredOut) + " left out by the filter";
  if (const std::string skipped = log.counts.SkippedKinds(); !skipped.empty()) {
    text += "; skipped " + QString::fromStdString(skipped);
  }
  if (log.timesRaised != 0) {
    text += "; " + Count(log.timesRaised) + " frames dated before the one before them go with it";
  }
  return text;
}

}  // namespace

ReplayDlg::ReplayDlg(Session& session, QWidget* parent) : QDialog(parent), session_(session) {
  setObjectName("replay");
  setWindowTitle("Replay");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(BuildLogRow());
  layout->addWidget(BuildOptions());
  layout->addWidget(BuildControls());
  // Ten updates a second while a replay runs; Start starts the timer, and Ended or reject stops
  // it.
  ticker_.setInterval(100);
  connect(&ticker_, &QTimer::timeout, this, &ReplayDlg::ShowProgress);
  // Comes after the three groups are built, because it uses widgets from all of them.
  UpdateButtons();
  resize(620, sizeHint().height());
}

// Ends the replayer while the dialog's other members still exist, since its callback holds a
// pointer to this dialog.
ReplayDlg::~ReplayDlg() { replayer_.reset(); }

QWidget* ReplayDlg::BuildLogRow() {
  auto* group = new QGroupBox("Log", this);
  auto* row = new QHBoxLayout;
  file_ = new QLineEdit(group);
  file_->setObjectName("file");
  file_->setReadOnly(true);
  file_->setPlaceholderText("A candump, ASC or PCAP-NG/PCAP log, or a capture file");
  row->addWidget(file_, 1);
  browse_ = Button("browse", "&Browse...", &ReplayDlg::Browse);
  row->addWidget(browse_);
  summary_ = new QLabel("No log chosen.", group);
  summary_->setObjectName("summary");
  summary_->setWordWrap(true);
  auto* layout = new QVBoxLayout(group);
  layout->addLayout(row);
  layout->addWidget(summary_);
  return group;
}

QWidget* ReplayDlg::BuildOptions() {
  auto* group = new QGroupBox("Options", this);
  auto* form = new QFormLayout(group);
  filter_ = new QLineEdit(group);
  filter_->setObjectName("filter");
  filter_->setPlaceholderText("All identifiers, or e.g. 7E0-7EF, !7DF or 18FF0000:1FFFF00");
  filter_->setClearButtonEnabled(true);
  // Fires on Enter or when the field loses focus, not on each key, so the log is not read again
  // for every character typed.
  connect(filter_, &QLineEdit::editingFinished, this, &ReplayDlg::Reload);
  form->addRow("&Filter:", filter_);
  direction_ = new QComboBox(group);
  direction_->setObjectName("direction");
  direction_->addItem("Received frames", static_cast<int>(DirectionChoice::Receive));
  direction_->addItem("Sent frames", static_cast<int>(DirectionChoice::Send));
  direction_->addItem("All frames", static_cast<int>(DirectionChoice::All));
  // Connected after the items are added, so filling the box does not call Reload.
  connect(direction_, &QComboBox::currentIndexChanged, this, &ReplayDlg::Reload);
  form->addRow("&Direction:", direction_);
  speed_ = new QDoubleSpinBox(group);
  speed_->setObjectName("speed");
  speed_->setRange(0, 1000);
  speed_->setDecimals(2);
  speed_->setSingleStep(0.5);
  speed_->setValue(1);
  speed_->setSuffix(" x");
  // Shown in place of the number at the range's minimum, so a speed of 0 reads as this text. The
  // loops box below does the same with its 0.
  speed_->setSpecialValueText("As fast as the link takes");
  form->addRow("&Speed:", speed_);
  loops_ = new QSpinBox(group);
  loops_->setObjectName("loops");
  loops_->setRange(0, 1'000'000);
  loops_->setValue(1);
  loops_->setSpecialValueText("Until stopped");
  form->addRow("&Loops:", loops_);
  auto* gapRow = new QHBoxLayout;
  shortenGaps_ = new QCheckBox("Shorten gaps longer than", group);
  shortenGaps_->setObjectName("shortenGaps");
  maxGap_ = new QDoubleSpinBox(group);
  maxGap_->setObjectName("maxGap");
  maxGap_->setRange(0.001, 86400);
  maxGap_->setDecimals(3);
  maxGap_->setValue(1);
  maxGap_->setSuffix(" s");
  // Matches the unticked box at the start; from then on the toggled signal keeps the two in step.
  maxGap_->setEnabled(false);
  connect(shortenGaps_, &QCheckBox::toggled, maxGap_, &QWidget::setEnabled);
  gapRow->addWidget(shortenGaps_);
  gapRow->addWidget(maxGap_);
  gapRow->addStretch(1);
  form->addRow("Gaps:", gapRow);
  return group;
}

QWidget* ReplayDlg::BuildControls() {
  auto* group = new QGroupBox("Replay", this);
  bar_ = new QProgressBar(group);
  bar_->setObjectName("progressBar");
  // Thousandths of the log's frames, the scale ShowProgress computes its value in.
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  progress_ = new QLabel(group);
  progress_->setObjectName("progress");
  auto* buttons = new QHBoxLayout;
  start_ = Button("start", "&Start", &ReplayDlg::Start);
  pause_ = Button("pause", "&Pause", &ReplayDlg::PauseOrResume);
  step_ = Button("step", "S&tep", &ReplayDlg::Step);
  stop_ = Button("stop", "St&op", &ReplayDlg::Stop);
  for (QPushButton* b : {start_, pause_, step_, stop_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(Button("close", "Close", &ReplayDlg::reject));
  auto* layout = new QVBoxLayout(group);
  layout->addWidget(bar_);
  layout->addWidget(progress_);
  layout->addLayout(buttons);
  return group;
}

QPushButton* ReplayDlg::Button(const char* id, const QString& text, void (ReplayDlg::*slot)()) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(id);
  // Keeps Enter in an input field from pressing one of the buttons, which push buttons in a dialog
  // would otherwise allow.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, slot);
  return button;
}

void ReplayDlg::Browse() {
  const std::string path = session_.User().ChooseOpenFile(ReplayOpenChoice());
  // An empty path means no file was chosen, and the log loaded before stays.
  if (!path.empty()) Load(QString::fromStdString(path));
}

// Refused during a replay. Otherwise the old log is dropped before the new one is tried, so after
// a failure there is no log and Start is disabled. The path is kept even then, which lets Reload
// try the same file again once the filter or direction is changed.
bool ReplayDlg::Load(const QString& path) {
  if (Replaying()) return false;
  FilterError error;
  const auto direction = static_cast<DirectionChoice>(direction_->currentData().toInt());
  const std::optional<DisplayFilter> filter =
      DisplayFilter::Parse(filter_->text().toStdString(), direction, error);
  path_ = path;
  file_->setText(path);
  log_.reset();
  bar_->setValue(0);
  progress_->clear();
  if (!filter) {
    summary_->setText(QString::fromStdString(error.Message()));
  } else {
    // Filled apart from log_ and moved there only on success, so log_ never holds a partly read
    // log.
    auto log = std::make_shared<ReplayLog>();
    std::string reason;
    if (LoadReplayLog(path.toStdString(), std::nullopt, *filter, *log, reason)) {
      log_ = std::move(log);
      summary_->setText(SummaryOf(*log_));
    } else {
      summary_->setText("Cannot replay " + QFileInfo(path).fileName() + ": " +
                        QString::fromStdString(reason) + ".");
    }
  }
  UpdateButtons();
  return log_ != nullptr;
}

void ReplayDlg::Reload() {
  if (!path_.isEmpty() && !Replaying()) Load(path_);
}

ReplayOptions ReplayDlg::Options() const {
  ReplayOptions options;
  options.speed = speed_->value();
  options.loops = static_cast<std::uint32_t>(loops_->value());
  // Seconds to whole nanoseconds: 0.25 s becomes 250,000,000. With the box unticked, maxGapNs
  // keeps its default.
  if (shortenGaps_->isChecked()) options.maxGapNs = std::llround(maxGap_->value() * 1e9);
  return options;
}

void ReplayDlg::Start() {
  if (!log_ || Replaying()) return;
  // Like sending, a replay needs the link of a capture under way.
  if (!session_.Capture().Capturing()) {
    session_.User().ShowText("Start capturing first: a replay sends through the capture's link.");
    return;
  }
  // The callback only posts the end to the dialog's own thread. Ended touches widgets and joins
  // the replayer, which must not happen inside the replayer's own call.
  replayer_ = session_.MakeReplayer(log_, Options(), [this](SendingEnd end) {
    QMetaObject::invokeMethod(
        this, [this, end] { Ended(end); }, Qt::QueuedConnection);
  });
  replayer_->Start();
  ticker_.start();
  // Shows the first state at once instead of after the timer's first 100 ms.
  ShowProgress();
  UpdateButtons();
}

void ReplayDlg::PauseOrResume() {
  if (!Replaying()) return;
  // The replayer's own state decides, not the button's text, so the choice holds even if the label
  // is out of date.
  if (replayer_->Progress().paused) {
    replayer_->Resume();
  } else {
    replayer_->Pause();
  }
  ShowProgress();
  UpdateButtons();
}

void ReplayDlg::Step() {
  if (Replaying()) replayer_->Step();
}

void ReplayDlg::Stop() {
  // Does not wait for the end; the buttons and the timer are brought up to date in Ended.
  if (replayer_) replayer_->Stop();
}

void ReplayDlg::Ended(SendingEnd end) {
  // Joined first, so the progress and buttons below show the final state. Ends other than the
  // three tested below show no message.
  if (replayer_) replayer_->Join();
  ticker_.stop();
  ShowProgress();
  UpdateButtons();
  if (end == SendingEnd::LinkLost) session_.User().ShowMessage(Str::ConnectionLost);
  if (end == SendingEnd::WriteCut) session_.User().ShowMessage(Str::WriteIncomplete);
  if (end == SendingEnd::LogUnreadable) {
    session_.User().ShowText("The log could not be read again; the replay ended.");
  }
}

void ReplayDlg::ShowProgress() {
  // The replayer is kept after its end, so its last progress can still be read; before the first
  // Start there is none.
  if (!replayer_) return;
  const ReplayProgress p = replayer_->Progress();
  // A total of 0 frames gives 0 instead of a division by zero. Frame 250 of 1000 gives 0.25, which
  // sets the bar to 250.
  const double done =
      p.frames == 0 ? 0 : static_cast<double>(p.frame) / static_cast<double>(p.frames);
  bar_->setValue(static_cast<int>(std::lround(done * 1000)));
  const QString loop = p.loops == 0 ? QString("loop %1 (until stopped)").arg(p.loop)
                                    : QString("loop %1 of %2").arg(p.loop).arg(p.loops);
  QString text = QString("Frame %1 of %2, %3 s of %4 s, %5; %6 frames sent")
                     .arg(Count(p.frame), Count(p.frames), Seconds(p.logNs), Seconds(p.totalNs),
                          loop, Count(p.sent));
  if (p.paused && p.running) text += " (paused)";
  if (!p.running) text += ".";
  progress_->setText(text);
}

void ReplayDlg::UpdateButtons() {
  const bool running = Replaying();
  const bool paused = running && replayer_->Progress().paused;
  browse_->setEnabled(!running);
  start_->setEnabled(log_ != nullptr && !running);
  pause_->setEnabled(running);
  pause_->setText(paused ? "&Resume" : "&Pause");
  // Enabled only while a running replay is paused; the inputs below are locked for the whole run,
  // since the replayer got its options at Start.
  step_->setEnabled(paused);
  stop_->setEnabled(running);
  for (QWidget* w :
       std::initializer_list<QWidget*>{filter_, direction_, speed_, loops_, shortenGaps_}) {
    w->setEnabled(!running);
  }
  // Needs both conditions: enabling it with the others would open the field although its box is
  // unticked.
  maxGap_->setEnabled(!running && shortenGaps_->isChecked());
}

void ReplayDlg::reject() {
  if (replayer_) {
    // Stop has to come before Join: a replay set to loop until stopped would otherwise keep the
    // dialog waiting without end.
    replayer_->Stop();
    replayer_->Join();
  }
  ticker_.stop();
  QDialog::reject();
}

}  // namespace tarv::app
