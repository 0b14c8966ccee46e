/*
 * Shows capture files or logs as one long table, with an overview strip, counts per identifier,
 * filters, searches, a signal plot and an export. OpenFiles and FollowCapture say where the rows
 * come from, and Poll, run by a timer, takes on what background work has finished: converted logs,
 * new backups, grown rows, a built selection and the plot's scan. Places are passed around as
 * timeline rows, which the model maps to table rows while a selection is shown. Threads leave
 * results in members for Poll or post them to the window's thread, where the widgets are touched.
 */
#include "app/timeline_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "app/overview_strip.h"
#include "app/timeline_model.h"
#include "app/timeline_plot.h"
#include "files/auto_backup.h"
#include "files/capture_file.h"
#include "formats/log_format.h"
#include "formats/row_log_frame.h"
#include "formats/start_time.h"
#include "formats/tarv_log.h"

namespace tarv::app {

namespace {

// The Find box is filled in this order and its index is looked up here again, so its default index
// of 3 has to remain the Data column.
constexpr Column kFindColumns[] = {Column::CanId, Column::Format, Column::IdType, Column::Data};

QString FromView(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The line 1 of the first file: the address a capture file written from the rows names.
std::string GatewayAddressOf(const std::string& path) {
  CaptureFileReader reader;
  std::string_view line;
  if (!reader.Open(path) || !reader.NextLine(line)) return {};
  return GatewayAddressOfLine(line);
}

}  // namespace

TimelineWindow::TimelineWindow(QWidget* parent)
    : QMainWindow(parent), timeline_(std::make_unique<Timeline>()) {
  setObjectName("timelineWindow");
  setWindowTitle("Timeline");
  // Closing the window also deletes it, so a pointer kept elsewhere does not outlive the close.
  setAttribute(Qt::WA_DeleteOnClose);
  model_ = new TimelineModel(*timeline_, this);
  table_ = new QTableView(this);
  table_->setObjectName("timelineTable");
  table_->setModel(model_);
  table_->verticalHeader()->hide();
  // Fixed heights spare the view from measuring rows, which matters in a table that may have
  // millions of them.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setWordWrap(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  for (int c = 0; c < kColumnCount; ++c) {
    table_->setColumnWidth(c, ColumnInfoOf(static_cast<Column>(c)).baseWidth * logicalDpiX() / 96);
  }
  overview_ = new OverviewStrip(this);
  byId_ = new QTreeWidget(this);
  byId_->setObjectName("timelineFramesById");
  byId_->setRootIsDecorated(false);
  byId_->setHeaderLabels({"CAN ID", "ID Type", "Format", "Frames", "Share"});
  byId_->setSortingEnabled(true);
  byId_->sortByColumn(0, Qt::AscendingOrder);
  const int widths[] = {70, 65, 90, 70, 55};
  // Widths are given for 96 dots per inch: 70 becomes 105 on a screen of 144.
  for (int c = 0; c < 5; ++c) byId_->setColumnWidth(c, widths[c] * logicalDpiX() / 96);
  summary_ = new QLabel(this);
  summary_->setObjectName("timelineBusSummary");
  summary_->setWordWrap(true);
  auto* side = new QWidget(this);
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  sideLayout->addWidget(summary_);
  sideLayout->addWidget(byId_, 1);
  auto* splitter = new QSplitter(this);
  splitter->addWidget(table_);
  splitter->addWidget(side);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  // Wide enough for every column of Frames by ID without a scroll bar.
  splitter->setSizes({960, 400 * logicalDpiX() / 96});
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(overview_);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  BuildTools();

  status_ = new QLabel(this);
  status_->setObjectName("timelineStatus");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("timelineProgress");
  progress_->setMaximumWidth(220);
  progress_->setRange(0, 1000);
  progress_->hide();
  statusBar()->addWidget(status_, 1);
  statusBar()->addPermanentWidget(progress_);

  connect(overview_, &OverviewStrip::RowChosen, this, &TimelineWindow::SelectTimelineRow);
  // A scroll changes the first and last visible row, which UpdateStatus passes on to the overview
  // strip.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { UpdateStatus(); });
  connect(byId_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    // An identifier picked in Frames by ID becomes the filter.
    filter_->setText(item->text(0));
    ApplyFilter(filter_->text(), static_cast<DirectionChoice>(direction_->currentIndex()));
  });
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, &TimelineWindow::Poll);
  poll_->start(100);
  // The table's columns and Frames by ID's side by side, within the screen.
  const QSize room = screen()->availableGeometry().size();
  resize(std::min(1380, room.width()), std::min(720, room.height()));
}

// Members are destroyed before the base class deletes its child widgets. Left to that order, the
// plot, the table and the model would outlive the timeline they hold a reference to, so they are
// deleted by hand.
TimelineWindow::~TimelineWindow() {
  delete plotDock_;  // its scan reads the timeline
  FinishBackgroundWork();
  // The table and its model read the timeline: they go before it does.
  delete table_;
  delete model_;
}

// Stops and waits for the log converter and the find or export worker, then stops the selection
// being built and the timeline's own work. The joinable tests let it run twice, as when a close is
// followed by the destructor.
void TimelineWindow::FinishBackgroundWork() {
  if (converter_.joinable()) {
    converter_.request_stop();
    converter_.join();
  }
  // Set before the join: the worker's scan watches this flag, and without it the join would wait
  // for the scan to run to its end.
  workerStop_ = true;
  if (worker_.joinable()) worker_.join();
  if (building_) building_->Stop();
  timeline_->Stop();
}

void TimelineWindow::closeEvent(QCloseEvent* event) {
  FinishBackgroundWork();
  event->accept();
}

void TimelineWindow::BuildTools() {
  QToolBar* tools = addToolBar("Timeline");
  tools->setObjectName("timelineTools");
  tools->setMovable(false);
  tools->addWidget(new QLabel(" Filter: ", this));
  filter_ = new QLineEdit(this);
  filter_->setObjectName("timelineFilter");
  filter_->setPlaceholderText("e.g. 100-1FF,!123,18DA00F1");
  filter_->setToolTip("Identifiers in hex: ID, LO-HI, ID:MASK, ID~MASK, !ID; empty for all rows");
  filter_->setMaximumWidth(200);
  tools->addWidget(filter_);
  direction_ = new QComboBox(this);
  direction_->setObjectName("timelineDirection");
  direction_->addItems({"All", "Receive", "Send"});
  tools->addWidget(direction_);
  // The box's index is cast to DirectionChoice, so its entries must keep the order of that
  // enumeration's values.
  auto apply = [this] {
    ApplyFilter(filter_->text(), static_cast<DirectionChoice>(direction_->currentIndex()));
  };
  connect(filter_, &QLineEdit::returnPressed, this, apply);
  connect(direction_, &QComboBox::activated, this, apply);
  tools->addSeparator();
  tools->addWidget(new QLabel(" Go to row: ", this));
  goRow_ = new QLineEdit(this);
  goRow_->setObjectName("timelineGoRow");
  goRow_->setMaximumWidth(100);
  tools->addWidget(goRow_);
  connect(goRow_, &QLineEdit::returnPressed, this, [this] { GoToRow(goRow_->text()); });
  tools->addWidget(new QLabel(" time: ", this));
  goTime_ = new QLineEdit(this);
  goTime_->setObjectName("timelineGoTime");
  goTime_->setPlaceholderText("12.345");
  goTime_->setToolTip("Seconds (12.345), or a detailed time (2024.3.7.9.5.2.45)");
  goTime_->setMaximumWidth(140);
  tools->addWidget(goTime_);
  connect(goTime_, &QLineEdit::returnPressed, this, [this] { GoToTime(goTime_->text()); });
  tools->addSeparator();
  tools->addWidget(new QLabel(" Find: ", this));
  findColumn_ = new QComboBox(this);
  findColumn_->setObjectName("timelineFindColumn");
  for (const Column column : kFindColumns) {
    findColumn_->addItem(FromView(StringText(ColumnInfoOf(column).title)));
  }
  findColumn_->setCurrentIndex(3);
  tools->addWidget(findColumn_);
  find_ = new QLineEdit(this);
  find_->setObjectName("timelineFind");
  find_->setPlaceholderText("00 00 00 00 00 00 00 00");
  find_->setMaximumWidth(180);
  tools->addWidget(find_);
  // A box without a current entry gives -1, which the lower bound turns into the first column.
  auto column = [this] { return kFindColumns[std::max(0, findColumn_->currentIndex())]; };
  connect(find_, &QLineEdit::returnPressed, this,
          [this, column] { FindNext(column(), find_->text()); });
  QAction* next =
      tools->addAction("Find Next", this, [this, column] { FindNext(column(), find_->text()); });
  next->setObjectName("timelineFindNext");
  QAction* all =
      tools->addAction("Find All", this, [this, column] { FindAll(column(), find_->text()); });
  all->setObjectName("timelineFindAll");
  QAction* every = tools->addAction("Show All Rows", this, &TimelineWindow::ShowAllRows);
  every->setObjectName("timelineShowAll");
  every->setToolTip("Show the filter's rows again after Find All");
  tools->addSeparator();
  QAction* plot = tools->addAction("Plot Signal...", this, [this] { ShowPlot(); });
  plot->setObjectName("timelinePlotSignal");
  plot->setToolTip("Plot a signal of the loaded DBC files over the whole timeline");
  QAction* exportRows = tools->addAction("Export...", this, [this] {
    const QString path = QFileDialog::getSaveFileName(
        this, "Export Rows", {},
        "Capture files (*.txt);;candump logs (*.log);;Vector ASC logs (*.asc);;PCAP-NG (*.pcapng)");
    if (!path.isEmpty()) ExportRows(path);
  });
  exportRows->setObjectName("timelineExport");
  exportRows->setToolTip("Write the rows shown (or those selected) as a capture file or a log");
}

QStringList TimelineWindow::FolderFiles(const QString& folder) {
  std::vector<std::pair<std::string, QString>> files;
  for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
    const std::string name = info.fileName().toStdString();
    if (name.ends_with(".part")) continue;  // a backup still being written
    files.emplace_back(BackupSortKey(name), info.filePath());
  }
  // Pairs compare by the sort key first and by the path when two keys are equal, so the order does
  // not depend on how the folder lists its files.
  std::sort(files.begin(), files.end());
  QStringList paths;
  for (const auto& file : files) paths << file.second;
  return paths;
}

// Checks all files and builds the new timeline aside before it touches the window, so each error
// return leaves the present timeline on show. From the call of FinishBackgroundWork on, the old
// one is given up and nothing returns an error any more.
bool TimelineWindow::OpenFiles(const QStringList& paths, QString& error) {
  if (paths.isEmpty()) {
    error = "No capture file was chosen.";
    return false;
  }
  // What each file is, by its first bytes.
  std::vector<LogFormat> formats;
  for (const QString& path : paths) {
    std::string why;
    const std::optional<LogInput> input = OpenLogInput(path.toStdString(), std::nullopt, why);
    if (!input) {
      error = QString("Cannot open %1 as part of the timeline: %2.")
                  .arg(path, QString::fromStdString(why));
      return false;
    }
    // Opened just to learn the format; AddFile or the converter opens the path again for the rows.
    std::fclose(input->file);
    if (!input->regular) {
      error =
          QString("Cannot open %1 as part of the timeline: it is not a file on disk.").arg(path);
      return false;
    }
    formats.push_back(input->format);
    // Comparing with the first file is enough: two logs of different formats may be joined, but a
    // capture file and a log may not, in whichever order they come.
    if ((formats.back() == LogFormat::Tarv) != (formats.front() == LogFormat::Tarv)) {
      error = QString(
                  "%1 and %2 cannot be read as one timeline: a capture file's times count "
                  "from its start, a log's are times of day.")
                  .arg(paths.front(), path);
      return false;
    }
  }
  auto timeline = std::make_unique<Timeline>();
  const bool logs = formats.front() != LogFormat::Tarv;
  // Logs are rewritten as capture files in a folder of their own, which goes when this object
  // does. Capture files need none, and the null pointer tells Poll and Converting that there is
  // nothing to convert.
  auto converted = logs ? std::make_unique<QTemporaryDir>() : nullptr;
  if (converted && !converted->isValid()) {
    error = QString("Cannot make a temporary folder for the logs' rows: %1.")
                .arg(converted->errorString());
    return false;
  }
  for (const QString& path : paths) {
    std::string why;
    if (!logs && !timeline->AddFile(path.toStdString(), why)) {
      error = QString("Cannot open %1 as part of the timeline: %2.")
                  .arg(path, QString::fromStdString(why));
      return false;
    }
  }
  // The threads read the timeline through timeline_, so they have to end before the swap below.
  FinishBackgroundWork();
  if (converter_.joinable()) {
    converter_.request_stop();
    converter_.join();
  }
  converted_ = std::move(converted);
  convertedFiles_.clear();
  convertedAdded_ = convertedReady_ = 0;
  convertError_.clear();
  convertedFrames_ = 0;
  building_.reset();
  // A selection holds row numbers of the old timeline, which mean nothing in the new one.
  shown_.reset();
  model_->Show(nullptr);
  // The plot reads the timeline being replaced.
  delete plotDock_;
  plotDock_ = nullptr;
  plot_ = nullptr;
  // The model reads the timeline: it goes before the timeline it read is let go.
  std::swap(timeline_, timeline);
  auto* model = new TimelineModel(*timeline_, this);
  table_->setModel(model);
  model_->deleteLater();
  model_ = model;
  timeline.reset();
  workerStop_ = false;
  indexed_ = false;
  shownFilter_ = {};
  timeline_->Start();
  if (converted_) {
    std::vector<std::string> inputs;
    for (const QString& path : paths) inputs.push_back(path.toStdString());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The index is padded to four digits: the input with index 3 becomes log-0003.txt.
      convertedFiles_.push_back(QDir(converted_->path())
                                    .filePath(QString("log-%1.txt").arg(i, 4, 10, QChar('0')))
                                    .toStdString());
    }
    // The thread works on its own copies of the two path lists. It shares the frame count, the
    // ready count and the error text with the window, the last two under convertedMutex_.
    converter_ = std::jthread([this, inputs, outputs = convertedFiles_](std::stop_token stop) {
      // One origin for all: the logs' times run on as the drive's did.
      std::optional<std::int64_t> origin;
      for (std::size_t i = 0; i < inputs.size() && !stop.stop_requested(); ++i) {
        std::string why;
        std::unique_ptr<LogReader> reader = OpenLogReader(inputs[i], std::nullopt, 0, why);
        // Without a reader there is no writer either: the loop is skipped and the reason from
        // OpenLogReader is reported below.
        std::unique_ptr<LogWriter> writer =
            reader ? MakeTarvWriter(outputs[i], "", why, &origin) : nullptr;
        FrameRecord record;
        while (writer && !stop.stop_requested() && reader->Next(record)) {
          writer->Write(record);
          ++convertedFrames_;
        }
        // The first reason is kept: an error in reading is not replaced by one from closing the
        // output that follows it.
        if (reader && why.empty()) why = reader->Error();
        if (writer) {
          const FileResult result = writer->Close();
          if (why.empty() && !result.ok) why = result.reason;
        }
        std::lock_guard lock(convertedMutex_);
        if (!why.empty()) {
          // The first failure ends the conversion. Files finished before it stay counted and still
          // join the timeline; those after it are not read.
          convertError_ = "Cannot read " + inputs[i] + ": " + why + ".";
          return;
        }
        // Raised after Close, so Poll does not add a file that is still being written to.
        ++convertedReady_;
      }
    });
  }
  setWindowTitle(paths.size() == 1 ? QString("Timeline - %1").arg(QFileInfo(paths[0]).fileName())
                                   : QString("Timeline - %1 files from %2")
                                         .arg(paths.size())
                                         .arg(QFileInfo(paths[0]).fileName()));
  Poll();
  return true;
}

void TimelineWindow::SetDecoderSource(std::function<std::shared_ptr<const DbcDecoder>()> source) {
  decoderSource_ = std::move(source);
  if (plot_ != nullptr) plot_->Refresh();
}

TimelinePlot& TimelineWindow::ShowPlot() {
  // The dock is made at first use, and later calls list the signals again. OpenFiles deletes it
  // with the old timeline, so the reference returned here is good until then.
  if (plot_ == nullptr) {
    plotDock_ = new QDockWidget("Signal", this);
    plotDock_->setObjectName("timelinePlotDock");
    plot_ = new TimelinePlot(*timeline_, decoderSource_, plotDock_);
    plotDock_->setWidget(plot_);
    addDockWidget(Qt::BottomDockWidgetArea, plotDock_);
    connect(plot_, &TimelinePlot::TimeChosen, this, [this](Timeline::Time time) {
      if (const std::optional<std::uint64_t> row = timeline_->RowAtTime(time))
        SelectTimelineRow(*row);
    });
  } else {
    plot_->Refresh();
  }
  plotDock_->show();
  return *plot_;
}

void TimelineWindow::FollowCapture(std::function<std::vector<std::string>()> captureFiles,
                                   TimelineModel::Tail live) {
  captureFiles_ = std::move(captureFiles);
  // The status text needs the live counts too, so one copy stays here and the other goes to the
  // model.
  live_ = live;
  if (live.count) model_->SetTail(std::move(live));
  filesFollowed_ = 0;
  setWindowTitle("Timeline - Whole Capture");
  Poll();
}

// Takes on finished work in a fixed order: files first, then the rows they bring, then what is
// worked out from the index, then a finished selection. The status comes last, so it describes the
// state after all of them.
void TimelineWindow::Poll() {
  ++polls_;
  if (converted_) {
    // The logs written as capture files join in order as each is complete.
    std::size_t ready = 0;
    {
      // The lock covers just the copying of the count and the error, so the converter does not
      // wait while files are added.
      std::lock_guard lock(convertedMutex_);
      ready = convertedReady_;
      if (!convertError_.empty()) message_ = QString::fromStdString(convertError_);
    }
    bool added = false;
    // The counter moves on after a failed AddFile as well; the message tells of it and the file is
    // not tried again.
    for (; convertedAdded_ < ready; ++convertedAdded_) {
      std::string why;
      if (!timeline_->AddFile(convertedFiles_[convertedAdded_], why)) {
        message_ = QString::fromStdString("Cannot read the rows written from a log: " + why);
      }
      added = true;
    }
    if (added) {
      // With more files the index is no longer complete. Clearing the flag makes the summary and
      // the strip fill again when it is.
      indexed_ = false;
      timeline_->Start();
    }
  }
  // At 100 ms a poll, this looks for new backups about once a second: on polls 1, 11, 21 and so
  // on.
  if (captureFiles_ && (polls_ % 10 == 1)) {
    // Each backup of the capture joins as it is written; the prune may have taken the oldest,
    // which stay readable here while they are open.
    const std::vector<std::string> files = captureFiles_();
    const std::vector<TimelineFile> known = timeline_->Files();
    bool added = false;
    for (const std::string& file : files) {
      if (std::any_of(known.begin(), known.end(),
                      [&](const TimelineFile& f) { return f.path == file; }))
        continue;
      std::string why;
      if (timeline_->AddFile(file, why)) {
        added = true;
      } else {
        message_ = QString("Cannot add %1: %2.")
                       .arg(QString::fromStdString(file), QString::fromStdString(why));
      }
    }
    if (added) {
      indexed_ = false;
      timeline_->Start();
    }
  }
  {
    // New rows, or the running sequence's rows moved to a backup: the place is kept, and a table
    // at its end stays there.
    const bool atEnd =
        table_->verticalScrollBar()->value() == table_->verticalScrollBar()->maximum();
    // The place and the scroll position are read before Grow, because a model reset clears the
    // table's current row and may change the scroll range.
    const std::uint64_t keep = CurrentTimelineRow();
    const bool hadCurrent = table_->currentIndex().isValid();
    if (model_->Grow()) {
      if (hadCurrent) SelectTimelineRow(keep);
    }
    // A table that stood at its end follows a running capture. Under a filter or a search its rows
    // do not grow, so it is left where it is.
    if (atEnd && model_->HasTail() && !shown_) table_->scrollToBottom();
  }
  if (plot_ != nullptr) plot_->Poll();
  const TimelineProgress progress = timeline_->Progress();
  // The flag lets this run once for each finished indexing instead of on every poll.
  if (progress.done && !indexed_) {
    indexed_ = true;
    FillFramesById();
    overview_->SetBlocks(timeline_->BlockStarts(), timeline_->RowCount());
    // A filter applied while the files were indexed covers the rows there were: once all are,
    // it is made again over them all.
    if (shown_ && !searchShown_ && filterRows_ < timeline_->RowCount()) {
      // A filter started at 10,000 rows is made again when the files turn out to hold 50,000. The
      // old rows stay on show until the new selection is done.
      StartSelection(TimelineSelection::ShownBy(shownFilter_), false);
    }
  } else if (!progress.done && polls_ % 10 == 0) {
    FillFramesById();
    overview_->SetBlocks(timeline_->BlockStarts(), timeline_->RowCount());
  }
  if (building_ && building_->Done()) {
    // Moving the pointer out leaves building_ null, which is how Busy and UpdateStatus know that
    // the work is over.
    std::shared_ptr<TimelineSelection> done = std::move(building_);
    // Read before Show, which changes what a table row stands for.
    const std::uint64_t keep = CurrentTimelineRow();
    if (!done->Complete()) {
      message_ = "A file of the timeline could not be read to the end.";
    }
    shown_ = done;
    searchShown_ = buildingSearch_;
    model_->Show(done);
    if (searchShown_) {
      message_ = QString("%L1 rows found.").arg(done->Count());
      // A search goes to its first hit, while a filter stays as near as it can to the row the user
      // was on.
      if (done->Count() > 0) table_->selectRow(0);
    } else {
      SelectTimelineRow(keep);
    }
  }
  UpdateStatus();
}

void TimelineWindow::UpdateStatus() {
  const TimelineProgress progress = timeline_->Progress();
  const std::uint64_t rows = timeline_->RowCount();
  const int top = table_->rowAt(0), bottom = table_->rowAt(table_->viewport()->height() - 1);
  const std::optional<std::uint64_t> first = model_->TimelineRowOf(std::max(top, 0));
  const std::optional<std::uint64_t> last =
      model_->TimelineRowOf(bottom >= 0 ? bottom : model_->rowCount() - 1);
  overview_->SetView(first.value_or(0), last.value_or(first.value_or(0)));
  QString text = QString("%L1 rows in %L2 files").arg(rows).arg(timeline_->Files().size());
  if (live_.count) {
    text = QString("%L1 rows in %L2 backups, and %L3 of the sequence still running")
               .arg(rows + live_.count())
               .arg(timeline_->Files().size())
               .arg(live_.count());
  }
  // Later states replace the text set before them: indexing hides the plain counts, and reading
  // logs hides both. What follows is added to whichever text won.
  if (!progress.done) text = QString("Indexing: %L1 rows so far").arg(rows);
  if (Converting()) {
    text = QString("Reading the logs: %L1 frames so far, %L2 rows ready")
               .arg(convertedFrames_.load())
               .arg(rows);
  }
  if (shown_ && !searchShown_) text += QString("; the filter shows %L1").arg(shown_->Count());
  if (shown_ && searchShown_) text += QString("; %L1 found").arg(shown_->Count());
  if (building_) {
    text += QString("; %1 %L2 of %L3 rows")
                .arg(buildingSearch_ ? "searching" : "filtering")
                .arg(building_->RowsScanned())
                .arg(building_->RowsCovered());
  }
  if (workerBusy_)
    text += QString("; working: %L1 of %L2 rows").arg(workerDone_.load()).arg(workerTotal_.load());
  if (!message_.isEmpty()) text += ". " + message_;
  status_->setText(text);
  // The bar shows one job at a time: a selection being built comes before the worker, and the
  // worker before the indexing, which counts bytes instead of rows.
  const std::uint64_t total = building_     ? building_->RowsCovered()
                              : workerBusy_ ? workerTotal_.load()
                                            : progress.bytesTotal;
  const std::uint64_t done = building_     ? building_->RowsScanned()
                             : workerBusy_ ? workerDone_.load()
                                           : progress.bytesDone;
  const bool busy = building_ || workerBusy_ || !progress.done;
  progress_->setVisible(busy);
  // The bar runs from 0 to 1000, so 2,500 of 10,000 rows set it to 250. The test for a total keeps
  // a job without rows from dividing by zero.
  if (busy && total > 0) progress_->setValue(static_cast<int>(done * 1000 / total));
}

QString TimelineWindow::StatusText() const { return status_->text(); }

bool TimelineWindow::Converting() const {
  if (!converted_) return false;
  std::lock_guard lock(convertedMutex_);
  // True until Poll has added the last converted file, not just until the thread has written it.
  // An error ends it too, since the remaining files will not come.
  return convertError_.empty() && convertedAdded_ < convertedFiles_.size();
}

// Covers selections, the worker, the plot and the log conversion. Indexing is not part of it and
// is known from the timeline's progress.
bool TimelineWindow::Busy() const {
  return building_ != nullptr || workerBusy_ || (plot_ != nullptr && plot_->Busy()) || Converting();
}

QString TimelineWindow::BusSummary() const { return summary_->text(); }

void TimelineWindow::FillFramesById() {
  const auto counts = timeline_->IdCounts();
  const std::uint64_t rows = timeline_->RowCount(), sent = timeline_->SentRows();
  // The span and the rates from the blocks' first rows: a capture's interval stamps, or its
  // detailed ones when it has no other.
  const std::vector<Timeline::BlockStart> blocks = timeline_->BlockStarts();
  std::optional<Timeline::Time> first, last;
  std::uint64_t lastRow = 0;
  double peak = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].time) continue;
    // Interval and detailed stamps count from different origins, so blocks of the other kind than
    // the first are left out of the span.
    if (first && blocks[i].time->detailed != first->detailed) continue;
    if (!first) first = blocks[i].time;
    if (last && blocks[i].time->ns > last->ns) {
      // The peak is the fastest stretch between two blocks: 1,000 rows in 0.5 s count as 2,000
      // frames/s. A step without a gain in time is passed over, which also avoids a division by
      // zero.
      peak = std::max(peak, static_cast<double>(blocks[i].row - lastRow) * 1e9 /
                                static_cast<double>(blocks[i].time->ns - last->ns));
    }
    last = blocks[i].time;
    lastRow = blocks[i].row;
  }
  // The span runs to the last row's own time.
  TimelineRow lastOne;
  // Blocks give the times of their first rows only, so the span would end short of the final
  // block's rows without this.
  if (first && rows > 0 && timeline_->Row(rows - 1, lastOne)) {
    const std::optional<Timeline::Time> end =
        Timeline::TimeOfStamp(lastOne.Text(Column::TimeStamp));
    if (end && end->detailed == first->detailed && last && end->ns > last->ns) {
      last = end;
      lastRow = rows - 1;
    }
  }
  // The two totals are read one after the other. Capping the sent rows keeps the unsigned
  // difference from wrapping if they do not match.
  QString text = QString("%L1 rows: %L2 received, %L3 sent; %L4 identifiers")
                     .arg(rows)
                     .arg(rows - std::min(sent, rows))
                     .arg(sent)
                     .arg(counts.size());
  if (first && last && last->ns > first->ns) {
    const double seconds = static_cast<double>(last->ns - first->ns) / 1e9;
    text += QString("; %L1 s, %L2 frames/s on average, up to %L3")
                .arg(seconds, 0, 'f', 3)
                .arg(static_cast<double>(lastRow) / seconds, 0, 'f', 0)
                .arg(peak, 0, 'f', 0);
  }
  summary_->setText(text);
  std::uint64_t total = 0;
  for (const auto& entry : counts) total += entry.second;
  // Sorting is off while the tree is filled, as otherwise items would move with each text set.
  // Turning it on again sorts by the column the user chose.
  byId_->setSortingEnabled(false);
  byId_->clear();
  std::map<std::uint32_t, std::uint64_t> sorted(counts.begin(), counts.end());
  for (const auto& [value, count] : sorted) {
    const bool extended = (value & RowKey::kExtendedFlag) != 0;
    const bool remote = (value & RowKey::kRemoteFlag) != 0;
    // The low 29 bits are the identifier, without the flags for extended and remote frames.
    // Standard 123 shows as "123", extended 123 as "00000123".
    const std::uint32_t id = value & 0x1FFFFFFF;
    auto* item = new QTreeWidgetItem(byId_);
    item->setText(0, QString("%1").arg(id, extended ? 8 : 3, 16, QChar('0')).toUpper());
    item->setText(1, extended ? "Extended" : "Standard");
    item->setText(2, remote ? "Remote Frame" : "Data Frame");
    // Stored as a number so that the column sorts by value: as text, 10 would come before 9.
    item->setData(3, Qt::DisplayRole, static_cast<qulonglong>(count));
    item->setText(
        4, QString("%1 %").arg(100.0 * static_cast<double>(count) / static_cast<double>(total), 0,
                               'f', 2));
  }
  byId_->setSortingEnabled(true);
}

std::uint64_t TimelineWindow::CurrentTimelineRow() const {
  const QModelIndex current = table_->currentIndex();
  // With no current row, the topmost visible one marks the place; an empty table gives row 0.
  const int row = current.isValid() ? current.row() : std::max(table_->rowAt(0), 0);
  return model_->TimelineRowOf(row).value_or(0);
}

void TimelineWindow::SelectTimelineRow(std::uint64_t row) {
  // Under a selection the model gives the next shown row at or after the one asked for. If rows 5,
  // 9 and 20 are shown, row 7 selects 9, while row 30 has none and the table scrolls to its end.
  const std::optional<int> tableRow = model_->TableRowOf(row);
  if (!tableRow) {
    if (model_->rowCount() > 0) table_->scrollToBottom();
    return;
  }
  table_->selectRow(*tableRow);
  table_->scrollTo(model_->index(*tableRow, 0), QAbstractItemView::PositionAtCenter);
  UpdateStatus();
}

bool TimelineWindow::ApplyFilter(const QString& text, DirectionChoice direction) {
  FilterError error;
  const std::optional<DisplayFilter> parsed =
      DisplayFilter::Parse(text.toStdString(), direction, error);
  // A text that does not parse leaves the filter and the rows as they are and shows just the
  // message.
  if (!parsed) {
    message_ = QString::fromStdString(error.Message());
    UpdateStatus();
    return false;
  }
  message_.clear();
  shownFilter_ = *parsed;
  if (shownFilter_.PassesAll()) {
    // A filter that passes every row needs no scan: a selection still being built is dropped, so
    // Poll cannot put it on show later, and the table goes back to the timeline's own rows at
    // once.
    if (building_) building_->Stop();
    building_.reset();
    const std::uint64_t keep = CurrentTimelineRow();
    shown_.reset();
    searchShown_ = false;
    model_->Show(nullptr);
    SelectTimelineRow(keep);
    UpdateStatus();
    return true;
  }
  StartSelection(TimelineSelection::ShownBy(shownFilter_), false);
  return true;
}

void TimelineWindow::StartSelection(TimelineSelection::Test test, bool search) {
  // One selection is built at a time, and a new request replaces the running one. The table keeps
  // its present rows until Poll finds the new selection done.
  if (building_) building_->Stop();
  building_ = std::make_shared<TimelineSelection>(*timeline_, std::move(test));
  buildingSearch_ = search;
  // Poll compares this with the final number of rows to see whether the filter missed some.
  if (!search) filterRows_ = timeline_->RowCount();
  building_->Start();
  UpdateStatus();
}

bool TimelineWindow::GoToRow(const QString& text) {
  bool ok = false;
  const qulonglong row = text.trimmed().toULongLong(&ok);
  if (!ok || row >= timeline_->RowCount()) {
    // Rows count from 0. The lower bound of 1 keeps an empty timeline from wrapping below zero in
    // the message.
    message_ = QString("There is no row %1: the rows are 0 to %L2.")
                   .arg(text.trimmed())
                   .arg(std::max<std::uint64_t>(timeline_->RowCount(), 1) - 1);
    UpdateStatus();
    return false;
  }
  message_.clear();
  SelectTimelineRow(row);
  return true;
}

bool TimelineWindow::GoToTime(const QString& text) {
  const std::optional<Timeline::Time> time = Timeline::TimeOfStamp(text.trimmed().toStdString());
  // No row has two causes, told apart by whether the text was read as a time: a bad text, or a
  // timeline without rows.
  const std::optional<std::uint64_t> row = time ? timeline_->RowAtTime(*time) : std::nullopt;
  if (!row) {
    message_ = time ? QString("The timeline has no rows yet.")
                    : QString(
                          "%1 is not a time: seconds (12.345) or a detailed time "
                          "(2024.3.7.9.5.2.45).")
                          .arg(text.trimmed());
    UpdateStatus();
    return false;
  }
  message_.clear();
  SelectTimelineRow(*row);
  return true;
}

void TimelineWindow::FindNext(Column column, const QString& content) {
  if (workerBusy_) return;
  // The last worker may have finished but still has to be joined before a new one takes its place.
  if (worker_.joinable()) worker_.join();
  // Starts after the current row, so that repeated searches step from hit to hit; without a
  // current row it starts at row 0.
  const std::uint64_t from = table_->currentIndex().isValid() ? CurrentTimelineRow() + 1 : 0;
  auto test = TimelineSelection::Matching(column, content.trimmed().toStdString(), shownFilter_);
  workerBusy_ = true;
  workerStop_ = false;
  workerDone_ = from;
  workerTotal_ = timeline_->RowCount();
  worker_ = std::jthread([this, from, test = std::move(test)] {
    const std::optional<std::uint64_t> found = FindNextRow(*timeline_, from, test, workerStop_);
    // Runs on the window's thread once its event loop gets there, since the worker may not touch
    // widgets. workerBusy_ is cleared there too, so no new search starts before this result is
    // taken on.
    QMetaObject::invokeMethod(
        this,
        [this, found] {
          workerBusy_ = false;
          if (found) {
            message_.clear();
            // A search's rows shown: back to the filter's, where the row is.
            if (searchShown_) ShowAllRows();
            SelectTimelineRow(*found);
          } else {
            message_ = "No row further on matches.";
          }
          UpdateStatus();
        },
        Qt::QueuedConnection);
  });
  UpdateStatus();
}

void TimelineWindow::FindAll(Column column, const QString& content) {
  // The hits become a selection like a filter's, and the flag makes Poll show them as found rows.
  // The filter's own row count is left alone.
  StartSelection(TimelineSelection::Matching(column, content.trimmed().toStdString(), shownFilter_),
                 true);
}

void TimelineWindow::ShowAllRows() {
  // This undoes a search only; a filter alone stays in force.
  if (!searchShown_) return;
  const std::uint64_t keep = CurrentTimelineRow();
  searchShown_ = false;
  message_.clear();
  if (shownFilter_.PassesAll()) {
    shown_.reset();
    model_->Show(nullptr);
    SelectTimelineRow(keep);
  } else {
    // The search replaced the filter's selection, so the filter has to be built again; the hits
    // stay on show until it is done.
    StartSelection(TimelineSelection::ShownBy(shownFilter_), false);
  }
  UpdateStatus();
}

void TimelineWindow::ExportRows(const QString& path) {
  if (workerBusy_) return;
  if (worker_.joinable()) worker_.join();
  // The rows shown, or the span of those selected when several are.
  const QModelIndexList selected = table_->selectionModel()->selectedRows();
  // The range runs from first up to but not including last, hence the 1 added to the last selected
  // row below.
  std::uint64_t first = 0, last = timeline_->RowCount();
  // A single selected row is just the place a jump or a search left, so it does not narrow the
  // export.
  if (selected.size() > 1) {
    int lo = selected[0].row(), hi = lo;
    for (const QModelIndex& index : selected) {
      lo = std::min(lo, index.row());
      hi = std::max(hi, index.row());
    }
    first = model_->TimelineRowOf(lo).value_or(0);
    last = model_->TimelineRowOf(hi).value_or(0) + 1;
  }
  const std::vector<TimelineFile> files = timeline_->Files();
  const std::optional<LogFormat> format = LogFormatOfPath(path.toStdString());
  // The worker's share keeps this selection alive and unchanged by the window, even if another
  // filter is shown while the export runs.
  std::shared_ptr<const TimelineSelection> shown = shown_;
  workerBusy_ = true;
  workerStop_ = false;
  workerDone_ = 0;
  workerTotal_ = last - first;
  worker_ = std::jthread([this, first, last, files, format, shown, out = path.toStdString()] {
    std::string error;
    std::uint64_t written = 0;
    const auto visit = [&](auto&& write) {
      return timeline_->Scan(first, last, workerStop_,
                             [&](std::uint64_t row, const RowTexts& texts) {
                               // Counts rows looked at, not rows written, so the progress reaches
                               // its total under a filter too. A row the selection leaves out
                               // returns true, which lets the scan go on.
                               ++workerDone_;
                               if (shown && !shown->Picked(row)) return true;
                               write(texts);
                               ++written;
                               return true;
                             });
    };
    bool ok = true;
    // A path whose ending names no known format is written as a capture file.
    if (!format || *format == LogFormat::Tarv) {
      CaptureFileWriter writer;
      ok = writer.Open(out, files.empty() ? std::string() : GatewayAddressOf(files[0].path));
      if (ok) {
        ok = visit([&](const RowTexts& texts) { writer.WriteRow(texts); });
        const FileResult result = writer.Close();
        if (!result.ok) error = result.reason;
        // Closing can fail after all rows were written, so the export counts as done only when
        // both went well.
        ok = ok && result.ok;
      } else {
        error = writer.OpenError();
      }
    } else {
      // Interval stamps count from the capture's start, which its last file's time shows.
      const std::optional<CaptureStart> start =
          files.empty() ? std::nullopt : CaptureFileStart(files.back().path);
      const std::int64_t startNs = start ? start->startNs : 0;
      std::unique_ptr<LogWriter> writer = CreateLogWriter(out, *format, "", error);
      if (writer) {
        ok = visit([&](const RowTexts& texts) {
          if (const std::optional<FrameRecord> record = LogFrameOfRow(texts, startNs))
            writer->Write(*record);
        });
        const FileResult result = writer->Close();
        if (!result.ok) error = result.reason;
        ok = ok && result.ok;
      } else {
        ok = false;
      }
    }
    // A stop is reported as an error even when the scan itself reports none, so a partial file is
    // not announced as a full export.
    if (ok && error.empty() && workerStop_) error = "stopped";
    const QString message =
        ok && error.empty()
            ? QString("%L1 rows exported to %2.").arg(written).arg(QString::fromStdString(out))
            : QString("Cannot export to %1: %2.")
                  .arg(QString::fromStdString(out),
                       QString::fromStdString(
                           error.empty() ? "a file of the timeline could not be read" : error));
    QMetaObject::invokeMethod(
        this,
        [this, message] {
          workerBusy_ = false;
          message_ = message;
          UpdateStatus();
          // Sent on the window's thread after workerBusy_ is cleared, so a receiver can start the
          // next export right away.
          emit ExportFinished(message);
        },
        Qt::QueuedConnection);
  });
  UpdateStatus();
}

}  // namespace tarv::app
