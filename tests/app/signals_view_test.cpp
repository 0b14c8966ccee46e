// File -> Load DBC...: Frames by ID names each message, shows the period its DBC expects, and
// opens to the signals decoded from the last frame; the files are loaded again at the next run.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QValueAxis>
#include <cmath>
#include <fstream>

#include "app/by_id_view.h"
#include "app/main_window_fixture.h"
#include "app/signals_plot.h"
#include "files/program_folder.h"

namespace tarv::app {
namespace {

const char* const kDbc = R"(VERSION ""
BO_ 291 Engine: 8 Ecu
 SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" Dash
 SG_ Mode : 16|8@1+ (1,0) [0|3] "" Dash
 SG_ Bad : 70|8@1+ (1,0) [0|0] "" Dash
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
BA_ "GenMsgCycleTime" BO_ 291 20;
VAL_ 291 Mode 2 "Run" ;
)";

TEST_F(MainWindowTest, LoadedDbcNamesMessagesAndDecodesTheirSignals) {
  const std::string dbc = (ProgramFolder() / "engine.dbc").string();
  const std::string log = (ProgramFolder() / "engine.log").string();
  std::ofstream(dbc) << kDbc;
  std::ofstream(log) << "(1797300000.000000) can0 123#A00F010000000000\n"
                        "(1797300000.020000) can0 123#400F020000000000\n"
                        "(1797300000.030000) can0 7FF#00\n";
  EXPECT_FALSE(frame->findChild<QAction*>("unloadDbc")->isEnabled());
  user.openFiles = {dbc};
  frame->findChild<QAction*>("loadDbc")->trigger();
  EXPECT_EQ(frame->findChild<QLabel*>("messagePane")->text(),
            "Loaded engine.dbc: 1 messages, 2 signals; 1 statements skipped or read with a "
            "warning (File \u2192 DBC Warnings...).");
  ASSERT_FALSE(user.Messages().empty());
  EXPECT_NE(user.Messages().back().find("engine.dbc:5: expected the start bit"), std::string::npos)
      << user.Messages().back();
  EXPECT_TRUE(frame->findChild<QAction*>("unloadDbc")->isEnabled());

  // Every warning of the loaded files is listed on request, each with its file and line.
  std::string many = "BU_: A\n";
  for (int i = 0; i < 30; ++i) many += "BO_ " + std::to_string(3000 + i) + " Bad: 8 A\n";
  many += "BO_ 5 Good: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n";
  const std::string manyPath = (ProgramFolder() / "many.dbc").string();
  std::ofstream(manyPath) << many;
  user.openFiles = {manyPath};
  frame->findChild<QAction*>("loadDbc")->trigger();
  EXPECT_NE(user.Messages().back().find("and 18 more: File \u2192 DBC Warnings... lists them all."),
            std::string::npos)
      << user.Messages().back();
  QAction* warnings = frame->findChild<QAction*>("dbcWarnings");
  ASSERT_TRUE(warnings->isEnabled());
  warnings->trigger();
  const QStringList listed =
      frame->findChild<QPlainTextEdit*>("dbcWarningList")->toPlainText().split('\n');
  ASSERT_EQ(listed.size(), 31);
  EXPECT_TRUE(listed[0].startsWith("engine.dbc:5: expected the start bit"))
      << listed[0].toStdString();
  EXPECT_EQ(listed[30].toStdString(),
            "many.dbc:31: expected a standard identifier up to 2047, or bit 31 set for an "
            "extended one; skipped the BO_ statement");
  EXPECT_EQ(frame->findChild<QLabel*>("dbcWarningCount")->text(),
            "31 statements of the loaded DBC files were skipped or read with a warning:");
  EXPECT_TRUE(frame->findChild<QDialog*>("dbcWarningsWindow")->isVisible());

  user.openFiles = {log};
  frame->findChild<QAction*>("import")->trigger();
  FramesByIdDock* byId = frame->ById();
  byId->show();
  QAbstractItemModel* model = byId->Table()->model();
  ASSERT_TRUE(WaitFor([&] {
    byId->Refresh();
    return model->rowCount() == 2;
  }));
  const QModelIndex engine = model->index(0, 0);
  const auto cell = [&](const QModelIndex& parent, int row, int column) {
    return model->data(model->index(row, column, parent)).toString();
  };
  EXPECT_EQ(cell({}, 0, FramesByIdModel::kMessage), "Engine");
  EXPECT_EQ(cell({}, 0, FramesByIdModel::kCycle), "20.000");
  EXPECT_EQ(cell({}, 0, FramesByIdModel::kPeriod), "20.000");
  EXPECT_EQ(cell({}, 1, FramesByIdModel::kMessage), "");  // 7FF is not in the DBC
  ASSERT_EQ(model->rowCount(engine), 2);
  EXPECT_EQ(cell(engine, 0, 0), "Speed = 976 rpm");  // 0x0F40 x 0.25
  EXPECT_EQ(cell(engine, 1, 0), "Mode = 2 (Run)");
  EXPECT_EQ(model->rowCount(model->index(1, 0)), 0);

  // The next run loads it again; Unload forgets it.
  frame.reset();
  frame = std::make_unique<CMainFrame>(1.0, &user);
  EXPECT_EQ(frame->GetSession().DbcFiles(), (std::vector<std::string>{dbc, manyPath}));
  EXPECT_TRUE(frame->findChild<QAction*>("dbcWarnings")->isEnabled());  // loaded without a word
  frame->findChild<QAction*>("unloadDbc")->trigger();
  EXPECT_TRUE(frame->GetSession().DbcFiles().empty());
  EXPECT_FALSE(frame->findChild<QAction*>("dbcWarnings")->isEnabled());
  frame.reset();
  frame = std::make_unique<CMainFrame>(1.0, &user);
  view = frame->View();
  EXPECT_TRUE(frame->GetSession().DbcFiles().empty());
}

// View -> Signals...: the picked signals over the whole imported log, each on its own axis or
// stacked, and the cursor reading their values.
TEST_F(MainWindowTest, SignalsArePlottedAndReadAtTheCursor) {
  const std::string dbc = (ProgramFolder() / "plot.dbc").string();
  const std::string log = (ProgramFolder() / "plot.log").string();
  std::ofstream(dbc) << kDbc;
  {
    std::ofstream out(log);
    for (int i = 0; i < 2000; ++i) {  // Speed 0 .. 1999 x 0.25 rpm, 10 ms apart
      out << QString::asprintf("(%d.%06d) can0 123#%02X%02X%02X\n", 1797300000 + i / 100,
                               i % 100 * 10000, i & 0xFF, i >> 8, i % 3)
                 .toStdString();
    }
  }
  EXPECT_FALSE(frame->findChild<QAction*>("signals")->isEnabled());
  user.openFiles = {dbc, log};
  frame->findChild<QAction*>("loadDbc")->trigger();
  frame->findChild<QAction*>("import")->trigger();
  ASSERT_TRUE(frame->findChild<QAction*>("signals")->isEnabled());
  frame->findChild<QAction*>("signals")->trigger();
  SignalsWindow* plot = frame->Signals();
  ASSERT_NE(plot, nullptr);
  QAbstractItemModelTester treeTester(plot->Tree()->model(),
                                      QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(plot->Pick("Engine", "Speed"));
  ASSERT_TRUE(plot->Pick("Engine", "Mode"));
  EXPECT_FALSE(plot->Pick("Engine", "Nothing"));
  plot->WholeCapture()->setChecked(true);
  plot->Redraw();
  ASSERT_EQ(plot->Views().size(), 1u);  // one chart, an axis each
  const auto series = plot->Views()[0]->chart()->series();
  ASSERT_EQ(series.size(), 2);
  const auto* speed = static_cast<QLineSeries*>(series[0]);
  EXPECT_EQ(speed->name(), "Engine.Speed [rpm]");
  // Reduced to at most two points a pixel column, the first and last sample kept.
  ASSERT_GT(speed->count(), 10);
  EXPECT_LE(speed->count(),
            2 * std::max(100, static_cast<int>(plot->Views()[0]->chart()->plotArea().width())) + 2);
  EXPECT_EQ(speed->at(0), QPointF(0, 0));
  EXPECT_DOUBLE_EQ(speed->at(speed->count() - 1).y(), 1999 * 0.25);
  plot->ShowCursorAt(10.0);  // frame 1000
  EXPECT_EQ(plot->Cursor()->text(), "At 10.000 s: Engine.Speed = 250 rpm; Engine.Mode = 1");
  plot->ShowCursorAt(10.01);  // frame 1001: Mode 2, which the value table names
  EXPECT_EQ(plot->Cursor()->text(),
            "At 10.010 s: Engine.Speed = 250.25 rpm; Engine.Mode = 2 (Run)");
  // Mode takes whole values only: whole ticks; Speed, in quarters, keeps its decimals.
  const auto axisOf = [](QAbstractSeries* s) -> QValueAxis* {
    for (QAbstractAxis* axis : s->attachedAxes()) {
      if (axis->orientation() == Qt::Vertical) return static_cast<QValueAxis*>(axis);
    }
    return nullptr;
  };
  EXPECT_EQ(axisOf(series[1])->labelFormat(), "%d");
  EXPECT_EQ(axisOf(series[1])->tickType(), QValueAxis::TicksDynamic);
  EXPECT_GE(axisOf(series[1])->tickInterval(), 1.0);
  EXPECT_EQ(std::fmod(axisOf(series[1])->tickInterval(), 1.0), 0.0);
  EXPECT_NE(axisOf(series[0])->labelFormat(), "%d");
  // The search box keeps the messages and signals whose names hold its text.
  QTreeWidgetItem* engine = plot->Tree()->topLevelItem(0);
  plot->Search()->setText("mod");
  EXPECT_FALSE(engine->isHidden());
  EXPECT_TRUE(engine->child(0)->isHidden());  // Speed
  EXPECT_FALSE(engine->child(1)->isHidden());
  plot->Search()->setText("engine");  // the message's name: all of its signals
  EXPECT_FALSE(engine->child(0)->isHidden());
  plot->Search()->setText("nothing");
  EXPECT_TRUE(engine->isHidden());
  plot->Search()->clear();
  EXPECT_FALSE(engine->isHidden());
  EXPECT_EQ(plot->Views()[0]->chart()->series().size(), 2);  // what was picked stays plotted
  plot->Layout()->setCurrentIndex(1);
  EXPECT_EQ(plot->Views().size(), 2u);
  frame->findChild<QAction*>("unloadDbc")->trigger();
  plot->Redraw();
  EXPECT_EQ(plot->Tree()->topLevelItemCount(), 0);
  EXPECT_TRUE(plot->Views().empty());
}

}  // namespace
}  // namespace tarv::app
