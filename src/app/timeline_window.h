// The timeline window: a capture's backups, one long file or several files as one table that
// holds no rows, read from the files as it is scrolled. The files are indexed in the background
// (a progress bar while that runs, the first rows at once); over the whole timeline the window
// jumps to a row or a time, filters with the display filter's terms, searches, counts Frames by
// ID, draws the frames per second along it, and exports the rows it shows.
#pragma once

#include <QMainWindow>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/timeline_model.h"
#include "dbc/signal_decoder.h"
#include "filter/display_filter.h"
#include "timeline/timeline.h"
#include "timeline/timeline_selection.h"

class QComboBox;
class QTemporaryDir;
class QDockWidget;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTableView;
class QTimer;
class QTreeWidget;

namespace tarv::app {

class OverviewStrip;
class TimelinePlot;

class TimelineWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit TimelineWindow(QWidget* parent = nullptr);
  ~TimelineWindow() override;

  // Opens the capture files in this order as one timeline; false with `error` set (naming the
  // file) when one cannot be opened, and nothing opened. Logs of other formats (candump, ASC,
  // PCAP-NG) are first written as capture files into a temporary folder, in the background, their
  // times running on from the first log's first frame; capture files and logs do not mix.
  bool OpenFiles(const QStringList& paths, QString& error);
  // The files of a folder in the order a capture's backups age.
  static QStringList FolderFiles(const QString& folder);
  // Where the signal plot finds the loaded DBC files' decoder.
  void SetDecoderSource(std::function<std::shared_ptr<const DbcDecoder>()> source);
  // Shows the signal plot (made when first shown).
  TimelinePlot& ShowPlot();
  // While a capture runs: its backups, and each one written from now on, as they are written.
  // The rows of the sequence still running follow the backups' rows, from `live`.
  void FollowCapture(std::function<std::vector<std::string>()> captureFiles,
                     TimelineModel::Tail live = {});

  // What the toolbar's fields do, for the keys and for tests.
  bool ApplyFilter(const QString& text, DirectionChoice direction);
  bool GoToRow(const QString& text);
  bool GoToTime(const QString& text);
  void FindNext(Column column, const QString& content);
  void FindAll(Column column, const QString& content);
  void ShowAllRows();
  // Writes the rows the table shows (those selected, when several are) to `path`, in the format
  // its extension names (a capture file otherwise); runs in the background.
  void ExportRows(const QString& path);

  Timeline& TheTimeline() { return *timeline_; }
  TimelineModel& Model() { return *model_; }
  QTableView& Table() { return *table_; }
  OverviewStrip& Overview() { return *overview_; }
  QTreeWidget& FramesById() { return *byId_; }
  // The bus over the whole timeline: frames by direction, identifiers, span and rates.
  QString BusSummary() const;
  QString StatusText() const;
  // Whether a filter, search, export, plot or the reading of logs is still under way.
  bool Busy() const;
  bool Converting() const;
  // Runs the periodic update now (tests).
  void Poll();

 signals:
  void ExportFinished(const QString& message);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTools();
  void StartSelection(TimelineSelection::Test test, bool search);
  void SelectTimelineRow(std::uint64_t row);
  void FillFramesById();
  void UpdateStatus();
  void FinishBackgroundWork();
  std::uint64_t CurrentTimelineRow() const;

  std::unique_ptr<Timeline> timeline_;
  TimelineModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  OverviewStrip* overview_ = nullptr;
  QTreeWidget* byId_ = nullptr;
  QLabel* summary_ = nullptr;
  TimelinePlot* plot_ = nullptr;
  QDockWidget* plotDock_ = nullptr;
  std::function<std::shared_ptr<const DbcDecoder>()> decoderSource_;
  QLineEdit *filter_ = nullptr, *goRow_ = nullptr, *goTime_ = nullptr, *find_ = nullptr;
  QComboBox *direction_ = nullptr, *findColumn_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QTimer* poll_ = nullptr;

  DisplayFilter shownFilter_;
  // The selection being made and the one shown; `searchShown_` when it is a search's.
  std::shared_ptr<TimelineSelection> building_, shown_;
  bool buildingSearch_ = false, searchShown_ = false;
  std::uint64_t filterRows_ = 0;  // rows of the timeline when the filter's selection started
  QString message_;
  bool indexed_ = false;
  int polls_ = 0;

  std::function<std::vector<std::string>()> captureFiles_;
  TimelineModel::Tail live_;
  std::size_t filesFollowed_ = 0;

  // Logs written as capture files: where, which are ready (in order), and what failed.
  std::unique_ptr<QTemporaryDir> converted_;
  std::vector<std::string> convertedFiles_;
  std::size_t convertedAdded_ = 0;
  std::jthread converter_;
  mutable std::mutex convertedMutex_;
  std::size_t convertedReady_ = 0;
  std::string convertError_;
  std::atomic<std::uint64_t> convertedFrames_{0};

  std::jthread worker_;  // Find Next, Export
  std::atomic<bool> workerStop_{false}, workerBusy_{false};
  std::atomic<std::uint64_t> workerDone_{0}, workerTotal_{0};
};

}  // namespace tarv::app
