// Frames by ID and Bus Statistics: live while capturing, and on an opened capture file.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineSeries>
#include <QProcess>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "app/bus_view.h"
#include "app/by_id_view.h"
#include "app/main_window_fixture.h"
#include "files/capture_file.h"
#include "files/program_folder.h"

namespace tarv::app {
namespace {

QString Cell(FramesByIdDock* dock, int row, int column) {
  QAbstractItemModel* model = dock->Table()->model();
  return model->data(model->index(row, column)).toString();
}

// What a screen reader does: every accessible object of the window, its role, name, value,
// state and place, and the cells of each table.
int WalkAccessible(QAccessibleInterface* node, int depth = 0) {
  if (node == nullptr || !node->isValid() || depth > 40) return 0;
  (void)node->role();
  (void)node->text(QAccessible::Name);
  (void)node->text(QAccessible::Value);
  (void)node->state();
  (void)node->rect();
  int seen = 1;
  if (QAccessibleTableInterface* table = node->tableInterface()) {
    (void)table->rowCount();
    (void)table->selectedCellCount();
    for (int r = 0; r < std::min(table->rowCount(), 40); ++r) {
      for (int c = 0; c < table->columnCount(); ++c) {
        if (QAccessibleInterface* cell = table->cellAt(r, c)) {
          (void)cell->text(QAccessible::Name);
          if (QAccessibleTableCellInterface* i = cell->tableCellInterface()) {
            (void)i->rowIndex();
            (void)i->isSelected();
          }
          ++seen;
        }
      }
    }
  }
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    if (child == nullptr) continue;
    (void)child->parent();
    seen += WalkAccessible(child, depth + 1);
  }
  return seen;
}

// Shown for the first time in a window of 1280 px, Frames by ID opens wide enough for every
// column (under the table: beside it the table would have no room); left beside the table
// narrower, it opens that wide the next time.
TEST_F(MainWindowTest, FramesByIdOpensWideEnoughForItsColumns) {
  frame->resize(1280, 760);
  FramesByIdDock* byId = frame->ById();
  byId->show();
  QApplication::processEvents();
  QTreeView* table = byId->Table();
  EXPECT_LE(table->header()->length(), table->viewport()->width());
  EXPECT_GE(view->width(), 400);
  frame->addDockWidget(Qt::RightDockWidgetArea, byId);
  frame->resizeDocks({byId}, {600}, Qt::Horizontal);
  QApplication::processEvents();
  const int left = byId->width();
  ASSERT_LT(left, byId->ColumnsWidth());
  frame->close();
  frame = std::make_unique<CMainFrame>(1.0, &user);
  frame->resize(1280, 760);
  frame->show();
  view = frame->View();
  frame->ById()->show();
  QApplication::processEvents();
  EXPECT_NEAR(frame->ById()->width(), left, 2);
}

// An accessibility client walks the window while Frames by ID follows a capture: keys are
// added, counts change under a sort, rows are inserted and the model reset.
TEST_F(MainWindowTest, AnAccessibilityClientWalksTheWindowWhileCapturing) {
  QAccessible::setActive(true);
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 2000;
  StartSim(options);
  frame->show();
  frame->ById()->show();
  frame->Bus()->show();
  FramesByIdDock* byId = frame->ById();
  byId->Table()->sortByColumn(FramesByIdModel::kCount, Qt::DescendingOrder);
  Trigger(CmdStartCapturing);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int walks = 0;
  while (std::chrono::steady_clock::now() < until) {
    QApplication::processEvents();
    byId->Refresh();
    EXPECT_GT(WalkAccessible(QAccessible::queryAccessibleInterface(frame.get())), 0);
    ++walks;
  }
  view->StopCapture();
  Trigger(CmdReset);
  byId->Refresh();
  EXPECT_GT(WalkAccessible(QAccessible::queryAccessibleInterface(frame.get())), 0);
  QAccessible::setActive(false);
  EXPECT_GT(walks, 1);
}

// The same over a real accessibility bus: a screen reader's walks reach the window through
// at-spi2-core while the capture runs, from another process, at their own times. Runs under
// atspi_session.sh, which gives the test its X display and buses.
TEST_F(MainWindowTest, AnAtSpiClientWalksTheWindowWhileCapturing) {
  const char* walker = std::getenv("TARV_ATSPI_WALKER");
  if (walker == nullptr) GTEST_SKIP() << "runs on an accessibility bus: see atspi_session.sh";
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 2000;
  StartSim(options);
  frame->ById()->show();
  frame->Bus()->show();
  frame->ById()->Table()->sortByColumn(FramesByIdModel::kCount, Qt::DescendingOrder);
  Trigger(CmdStartCapturing);
  ASSERT_TRUE(session().Capturing());
  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  client.start("/usr/bin/python3",
               {walker, QString::number(QCoreApplication::applicationPid()), "4"});
  ASSERT_TRUE(client.waitForStarted());
  // The window keeps working (rows arrive, Frames by ID refreshes) while the client walks it;
  // an event loop, not a polling wait, so each of the client's calls is answered at once.
  QEventLoop loop;
  QObject::connect(&client, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  if (client.state() != QProcess::NotRunning) loop.exec();
  ASSERT_EQ(client.state(), QProcess::NotRunning);
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);
  EXPECT_GT(log().RowCount(), 0u);
}

TEST_F(MainWindowTest, TrafficViewsFollowACapture) {
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 1000;
  StartSim(options);
  frame->ById()->show();
  frame->Bus()->show();
  FramesByIdDock* byId = frame->ById();
  // The model and its sorting filter keep the item-model contract while keys are added and
  // counts change under a sort.
  QAbstractItemModelTester modelTester(byId->Model(),
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester filterTester(byId->Filter(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
  Trigger(CmdStartCapturing);
  // Counting frames: identifiers 0, 1, 2, ... one each millisecond.
  ASSERT_TRUE(WaitFor([&] { return byId->Table()->model()->rowCount() > 200; }));
  EXPECT_EQ(Cell(byId, 0, FramesByIdModel::kDirection), "Receive");
  EXPECT_EQ(Cell(byId, 0, FramesByIdModel::kCanId), "0");  // sorted by identifier
  EXPECT_TRUE(byId->Source()->text().startsWith("Times from the receive clock."));
  // The counts grow in place.
  const auto total = [&] {
    std::uint64_t n = 0;
    for (const IdStats& e : byId->Model()->Snapshot().ids) n += e.count;
    return n;
  };
  const std::uint64_t before = total();
  EXPECT_TRUE(WaitFor([&] { return total() > before + 300; }));

  // Sorted by count, the most frequent identifier comes first.
  byId->Table()->sortByColumn(FramesByIdModel::kCount, Qt::DescendingOrder);
  const auto count = [&](int row) {
    return Cell(byId, row, FramesByIdModel::kCount).toULongLong();
  };
  EXPECT_GE(count(0), count(byId->Table()->model()->rowCount() - 1));

  BusStatisticsDock* bus = frame->Bus();
  EXPECT_TRUE(WaitFor([&] { return bus->Figure("Frames")->text() != "0"; }));
  EXPECT_EQ(bus->Figure("Bus load")->text(), "baud rate not known");  // no check read it
  bus->BaudChoice()->setCurrentText("500K");
  bus->Refresh();
  EXPECT_TRUE(bus->Figure("Bus load")->text().endsWith(" %"))
      << bus->Figure("Bus load")->text().toStdString();
  EXPECT_NE(bus->Figure("Frames/s (last second)")->text(), "0");
  view->StopCapture();
  // Nothing is on the bus once the capture ends: the rates read 0.
  byId->Refresh();
  bus->Refresh();
  EXPECT_EQ(bus->Figure("Frames/s (last second)")->text(), "0");
  for (int row = 0; row < byId->Table()->model()->rowCount(); ++row) {
    ASSERT_EQ(Cell(byId, row, FramesByIdModel::kPerSecond), "0") << row;
  }

  // A Reset starts them afresh (once the table shows its rows, Reset is enabled).
  ASSERT_TRUE(WaitFor([&] { return Enabled(CmdReset); }));
  Trigger(CmdReset);
  byId->Refresh();
  EXPECT_EQ(byId->Table()->model()->rowCount(), 0);
}

TEST_F(MainWindowTest, TrafficViewsShowAnOpenedFile) {
  MonitorLog rows;
  {
    auto locked = rows.Lock();
    // 123 every 10 ms with its first byte counting, 7FF once; interval times in ms.
    for (std::uint32_t i = 0; i < 50; ++i) {
      locked.AppendFrame(Direction::Receive, TimeStamp::Interval(i * 10),
                         CanFrame{0x123, false, false, 2, {static_cast<std::uint8_t>(i), 0x22}});
    }
    locked.AppendFrame(Direction::Send, TimeStamp::Interval(495),
                       CanFrame{0x7FF, false, false, 0, {}});
  }
  const std::string path = (ProgramFolder() / "traffic-open.txt").string();
  ASSERT_TRUE(WriteActiveRows(rows, path, "127.0.0.1").ok);
  frame->ById()->show();
  frame->Bus()->show();
  user.openFiles = {path};
  Trigger(CmdOpen);
  FramesByIdDock* byId = frame->ById();
  // The rows reach the traffic beside the table, and the view within its refresh.
  ASSERT_TRUE(WaitFor([&] {
    return byId->Table()->model()->rowCount() == 2 &&
           Cell(byId, 0, FramesByIdModel::kCount) == "50";
  }));
  EXPECT_EQ(Cell(byId, 0, FramesByIdModel::kCanId), "123");
  EXPECT_EQ(Cell(byId, 0, FramesByIdModel::kCount), "50");
  EXPECT_EQ(Cell(byId, 0, FramesByIdModel::kMean), "10.000");
  EXPECT_EQ(Cell(byId, 0, FramesByIdModel::kJitter), "0.000");
  EXPECT_EQ(Cell(byId, 0, FramesByIdModel::kData), "31 22");
  EXPECT_EQ(Cell(byId, 1, FramesByIdModel::kDirection), "Send");
  EXPECT_TRUE(byId->Source()->text().startsWith("Times from the file's time stamps."));
  EXPECT_TRUE(WaitFor([&] { return frame->Bus()->Figure("Frames")->text() == "51"; }));
  EXPECT_EQ(frame->Bus()->Figure("Identifiers")->text(), "2");
  EXPECT_EQ(frame->Bus()->RateSeries()->count(), 1);  // one second of file
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tarv::app
