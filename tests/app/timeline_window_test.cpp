// The timeline window over a capture's backups: rows read on demand across the files, the
// filter, jumps, search, Frames by ID, the overview, export, and a capture's backups joining as
// they are written.
#include <QAbstractItemModelTester>
#include <QLineSeries>
#include <QProgressBar>
#include <QTreeWidget>

#include <filesystem>

#include "app/main_window_fixture.h"
#include "app/overview_strip.h"
#include "app/timeline_model.h"
#include "app/timeline_plot.h"
#include "app/timeline_window.h"
#include "files/program_folder.h"
#include "formats/log_format.h"
#include "support/capture_files.h"

namespace tarv::app {
namespace {

namespace fs = std::filesystem;

class TimelineWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    dir = fs::path(::testing::TempDir()) / ("timeline-window-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    fs::remove_all(dir);
  }
  // A capture's backups, rows 10 ms apart running on across them; identifiers 100 to 10F by
  // turns, 7E8 every 50th row.
  QStringList WriteBackups(int files, int rowsEach) {
    QStringList paths;
    std::uint64_t row = 0;
    for (int f = 0; f < files; ++f) {
      std::string text = test::kLine1 + test::kLine2;
      for (int i = 0; i < rowsEach; ++i, ++row) {
        char id[8];
        std::snprintf(id, sizeof id, "%X",
                      static_cast<unsigned>(row % 50 == 0 ? 0x7E8 : 0x100 + row % 16));
        text += test::RowLine(static_cast<std::uint64_t>(i), row % 3 == 0 ? "Send" : "Receive",
                              row == 0 ? "0" : FormatIntervalTime(row * 10), id, false, false,
                              row % 7 == 0 ? "DE AD" : "11 22 33");
      }
      const fs::path path = dir / ("2024030709050" + std::to_string(2 + f) + "045.txt");
      test::WriteAll(path.string(), text);
      paths << QString::fromStdString(path.string());
    }
    return paths;
  }
  bool Settle(TimelineWindow& window) {
    const bool settled = WaitFor([&] {
      const bool done = window.TheTimeline().Progress().done && !window.Busy();
      window.Poll();
      return done;
    });
    window.Poll();  // takes on what the last look found
    return settled;
  }
  QString Cell(TimelineWindow& window, int row, Column column) {
    return window.Model()
        .data(window.Model().index(row, static_cast<int>(column)), Qt::DisplayRole)
        .toString();
  }
  std::uint64_t CurrentRow(TimelineWindow& window) {
    return *window.Model().TimelineRowOf(window.Table().currentIndex().row());
  }
  fs::path dir;
};

TEST_F(TimelineWindowTest, BrowsesFiltersAndSearchesTheWholeCapture) {
  const QStringList files = WriteBackups(3, 3000);
  TimelineWindow* window = frame->OpenTimeline(files);
  ASSERT_NE(window, nullptr);
  QAbstractItemModelTester tester(&window->Model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(Settle(*window));
  ASSERT_EQ(window->Model().rowCount(), 9000);
  // Rows are numbered across the files; each keeps its own time.
  EXPECT_EQ(Cell(*window, 6001, Column::Number), "6001");
  EXPECT_EQ(Cell(*window, 6001, Column::TimeStamp), "60.010");
  EXPECT_EQ(Cell(*window, 6001, Column::CanId), "101");
  EXPECT_TRUE(window->StatusText().startsWith("9,000 rows in 3 files"))
      << window->StatusText().toStdString();

  // Frames by ID over all the files.
  QTreeWidget& byId = window->FramesById();
  ASSERT_EQ(byId.topLevelItemCount(), 17);
  const auto items = byId.findItems("7E8", Qt::MatchExactly, 0);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->data(3, Qt::DisplayRole).toULongLong(), 180u);
  EXPECT_TRUE(window->BusSummary().startsWith(
      "9,000 rows: 6,000 received, 3,000 sent; 17 identifiers; 89.990 s, 100 frames/s on "
      "average, up to 100"))
      << window->BusSummary().toStdString();

  // Jumps: to a row, to a time (in the third file), and what is not one.
  EXPECT_TRUE(window->GoToRow("4321"));
  EXPECT_EQ(CurrentRow(*window), 4321u);
  EXPECT_TRUE(window->GoToTime("75.005"));
  EXPECT_EQ(CurrentRow(*window), 7501u);
  EXPECT_FALSE(window->GoToRow("9000"));
  EXPECT_TRUE(window->StatusText().contains("There is no row 9000: the rows are 0 to 8,999."));
  EXPECT_FALSE(window->GoToTime("soon"));

  // The filter over the whole timeline keeps the place; a bad term says which.
  ASSERT_TRUE(window->ApplyFilter("7E8", DirectionChoice::All));
  ASSERT_TRUE(Settle(*window));
  ASSERT_EQ(window->Model().rowCount(), 180);
  EXPECT_EQ(Cell(*window, 151, Column::Number), "7550");
  EXPECT_EQ(CurrentRow(*window), 7550u);  // the first shown row after 7501
  EXPECT_FALSE(window->ApplyFilter("7E8,XYZ", DirectionChoice::All));
  EXPECT_EQ(window->Model().rowCount(), 180);

  // Find Next from the current row, among the filter's rows; Find All; back to the filter.
  window->FindNext(Column::Data, "DE AD");
  ASSERT_TRUE(Settle(*window));
  EXPECT_EQ(CurrentRow(*window), 7700u);  // 7E8 rows are every 50th, DE AD every 7th
  window->FindAll(Column::Data, "DE AD");
  ASSERT_TRUE(Settle(*window));
  EXPECT_EQ(window->Model().rowCount(), 26);  // rows divisible by 350
  EXPECT_EQ(Cell(*window, 1, Column::Number), "350");
  window->ShowAllRows();
  ASSERT_TRUE(Settle(*window));
  EXPECT_EQ(window->Model().rowCount(), 180);

  // Export what the filter shows as a capture file and as a candump log.
  for (const char* name : {"shown.txt", "shown.log"}) {
    const QString out = QString::fromStdString((dir / name).string());
    window->ExportRows(out);
    ASSERT_TRUE(Settle(*window));
    EXPECT_TRUE(window->StatusText().contains("180 rows exported"))
        << window->StatusText().toStdString();
    std::string error;
    const auto reader = OpenLogReader(out.toStdString(), std::nullopt, 0, error);
    ASSERT_TRUE(reader) << error;
    FrameRecord record;
    int frames = 0;
    while (reader->Next(record)) {
      EXPECT_EQ(record.frame.id, 0x7E8u);
      ++frames;
    }
    EXPECT_EQ(frames, 180) << name;
  }

  // The overview: a rate everywhere (100 frames/s), and a click goes to the row under it.
  OverviewStrip& overview = window->Overview();
  overview.resize(900, 24);
  EXPECT_NEAR(overview.RateAt(450), 100.0, 1.0);
  ASSERT_TRUE(window->ApplyFilter("", DirectionChoice::All));
  emit overview.RowChosen(4500);
  EXPECT_EQ(CurrentRow(*window), 4500u);
}

// A signal over the whole timeline, its lowest and highest per column; a click goes to its time.
TEST_F(TimelineWindowTest, PlotsASignalOverTheWholeTimeline) {
  const QStringList files = WriteBackups(2, 3000);
  TimelineWindow* window = frame->OpenTimeline(files);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(Settle(*window));
  TimelinePlot& noDbc = window->ShowPlot();
  EXPECT_FALSE(noDbc.Plot("Answer.First"));
  EXPECT_TRUE(noDbc.StatusText().startsWith("Load a DBC file")) << noDbc.StatusText().toStdString();

  const std::string dbc = (dir / "answer.dbc").string();
  test::WriteAll(dbc, "BO_ 2024 Answer: 2 ECU\n SG_ First : 0|8@1+ (1,0) [0|255] \"\" X\n");
  ASSERT_TRUE(session().LoadDbcFile(dbc).loaded);
  TimelinePlot& plot = window->ShowPlot();
  ASSERT_TRUE(plot.Plot("Answer.First"));
  ASSERT_TRUE(Settle(*window));
  // 7E8 is every 50th row: DE where the row is also every 7th (every 350th), 11 otherwise.
  EXPECT_TRUE(plot.StatusText().startsWith("120 values of Answer.First over 59.990 s"))
      << plot.StatusText().toStdString();
  double lo = 1e9, hi = -1e9;
  for (const QPointF& p : plot.Series()->points()) {
    lo = std::min(lo, p.y());
    hi = std::max(hi, p.y());
    ASSERT_GE(p.x(), 0.0);
    ASSERT_LE(p.x(), 59.99);
  }
  EXPECT_EQ(lo, 0x11);
  EXPECT_EQ(hi, 0xDE);
  emit plot.TimeChosen({45'000'000'000, false});
  EXPECT_EQ(CurrentRow(*window), 4500u);
}

// Logs of other formats are written as capture files first, their times running on from the
// first log's first frame; a capture file and a log do not mix.
TEST_F(TimelineWindowTest, ReadsLogsAsOneTimelineAndRefusesMixtures) {
  QStringList logs;
  for (int f = 0; f < 2; ++f) {
    std::string text;
    for (int i = 0; i < 1500; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#1122%s\n",
                    1700000000 + f * 15 + i / 100, i % 100 * 10000, 0x200 + i % 3,
                    i % 10 == 0 ? " T" : "");
      text += line;
    }
    const fs::path path = dir / ("drive-" + std::to_string(f) + ".log");
    test::WriteAll(path.string(), text);
    logs << QString::fromStdString(path.string());
  }
  TimelineWindow* window = frame->OpenTimeline(logs);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(Settle(*window));
  ASSERT_EQ(window->Model().rowCount(), 3000);
  EXPECT_EQ(Cell(*window, 0, Column::TimeStamp), "0");
  EXPECT_EQ(Cell(*window, 1, Column::TimeStamp), "0.010");
  EXPECT_EQ(Cell(*window, 1500, Column::TimeStamp), "15.000");  // the second log's first
  EXPECT_EQ(Cell(*window, 2999, Column::TimeStamp), "29.990");
  EXPECT_EQ(Cell(*window, 10, Column::Direction), "Send");
  EXPECT_EQ(Cell(*window, 1501, Column::CanId), "201");
  EXPECT_EQ(Cell(*window, 1501, Column::Data), "11 22");
  EXPECT_EQ(Cell(*window, 1501, Column::Number), "1501");

  QStringList mixed = WriteBackups(1, 10);
  mixed << logs[0];
  EXPECT_EQ(frame->OpenTimeline(mixed), nullptr);
  ASSERT_FALSE(user.Messages().empty());
  EXPECT_EQ(user.Messages().back(),
            (mixed[0] + " and " + mixed[1] +
             " cannot be read as one timeline: a capture file's times count from its start, a "
             "log's are times of day.")
                .toStdString());
  const fs::path junk = dir / "junk.bin";
  test::WriteAll(junk.string(), std::string("\x01\x02junk", 6));
  EXPECT_EQ(frame->OpenTimeline({QString::fromStdString(junk.string())}), nullptr);
  EXPECT_TRUE(QString::fromStdString(user.Messages().back())
                  .startsWith("Cannot open " + QString::fromStdString(junk.string()) +
                              " as part of the timeline: it is not a log Tarv reads"))
      << user.Messages().back();
}

// The running sequence's rows follow the backups', numbered on from them; when it is retired, its
// rows come back with its backup.
TEST_F(TimelineWindowTest, AWholeCaptureGainsEachBackupAsItIsWritten) {
  const QStringList all = WriteBackups(3, 500);
  std::vector<std::string> written;
  std::uint64_t running = 0;  // rows of the running sequence
  TimelineWindow window;
  window.FollowCapture([&] { return written; },
                       {[&] { return running; },
                        [&](std::uint64_t index, Column column, std::string& out) {
                          out = column == Column::CanId ? "7FF" : "live " + std::to_string(index);
                          return index < running;
                        }});
  QAbstractItemModelTester tester(&window.Model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(Settle(window));
  EXPECT_EQ(window.Model().rowCount(), 0);
  for (int f = 0; f < 3; ++f) {
    running = 120;
    window.Poll();
    ASSERT_EQ(window.Model().rowCount(), 500 * f + 120);
    EXPECT_EQ(Cell(window, 500 * f + 7, Column::Number), QString::number(500 * f + 7));
    EXPECT_EQ(Cell(window, 500 * f + 7, Column::CanId), "7FF");
    EXPECT_EQ(Cell(window, 500 * f + 7, Column::TimeStamp), "live 7");
    // Retired: its rows are gone until its backup joins.
    running = 0;
    window.Poll();
    EXPECT_EQ(window.Model().rowCount(), 500 * f);
    written.push_back(all[f].toStdString());
    for (int i = 0; i < 10; ++i) window.Poll();  // the backups are looked for every tenth
    ASSERT_TRUE(Settle(window));
    EXPECT_EQ(window.Model().rowCount(), 500 * (f + 1));
  }
  EXPECT_EQ(Cell(window, 1499, Column::TimeStamp), "14.990");
  running = 3;
  window.Poll();
  EXPECT_TRUE(window.StatusText().startsWith(
      "1,503 rows in 3 backups, and 3 of the sequence still running"))
      << window.StatusText().toStdString();
}

// View -> Whole Capture during a capture that retires sequences to backups: the backups and the
// running sequence as one table, its times running on.
TEST_F(TimelineWindowTest, WholeCaptureFollowsARunningCapture) {
  std::filesystem::remove_all(ProgramFolder() / "backup");
  log().SetLineLimit("1000");
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 4000;
  StartSim(options);
  QAction* whole = frame->findChild<QAction*>("wholeCapture");
  ASSERT_NE(whole, nullptr);
  Trigger(CmdStartCapturing);
  ASSERT_TRUE(WaitFor([&] { return session().Backup().CaptureFiles().size() >= 2; }, 10000));
  EXPECT_TRUE(whole->isEnabled());
  TimelineWindow* window = frame->ShowWholeCapture();
  ASSERT_TRUE(WaitFor([&] {
    window->Poll();
    return window->TheTimeline().RowCount() >= 2000 && window->TheTimeline().Progress().done;
  }));
  window->Poll();
  EXPECT_GT(window->Model().rowCount(), 2000);
  EXPECT_EQ(Cell(*window, 1500, Column::Number), "1500");
  // Across the join of the first two backups, and of the backups and the running sequence.
  for (const int row : {1000, static_cast<int>(window->TheTimeline().RowCount())}) {
    const double before = Cell(*window, row - 1, Column::TimeStamp).toDouble();
    const double after = Cell(*window, row, Column::TimeStamp).toDouble();
    EXPECT_GE(after, before) << row;
    EXPECT_LT(after - before, 1.0) << row;
  }
  Trigger(CmdStopCapturing);
}

}  // namespace
}  // namespace tarv::app
