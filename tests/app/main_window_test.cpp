/*
 * Drives the main window as a user would and reads the outcome from the table model, the settings,
 * the session or the fake user's record of messages and questions. A dialog is handled by the
 * callback given to SetDialogRunner, which must be in place before the command or search that
 * opens the dialog. Frames come straight from the log, from LoadRows, or from a gateway simulator
 * on loopback. What other threads deliver is awaited with WaitFor, while checks made right after a
 * Trigger demand that the command has done its work by the time it returns. The wizard, font and
 * shipped-file tests touch state the whole process shares, so they put it back or remove it.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/dialogs.h"
#include "app/find_dlg.h"
#include "app/gateway_dialogs.h"
#include "app/glyph_fonts.h"
#include "app/main_frame.h"
#include "app/main_window_fixture.h"
#include "app/monitor_table_view.h"
#include "app/send_can.h"
#include "app/wizard.h"
#include "files/capture_commands.h"
#include "files/program_folder.h"
#include "gateway_sim.h"
#include "gateway_sim/sim_client.h"
#include "support/fakes.h"

namespace tarv::app {
namespace {

using namespace std::chrono_literals;

TEST_F(MainWindowTest, MenusToolbarAndStatusBar) {
  EXPECT_EQ(frame->windowTitle(), "Tarv - Untitled");
  EXPECT_EQ(frame->StatusText(), "Ready!");
  EXPECT_EQ(frame->ToolBar()->windowTitle(), "Commonly Used");
  EXPECT_EQ(frame->ToolBar()->actions().size(), 26);  // with the two traffic views
  EXPECT_EQ(frame->Action(CmdOpen)->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(frame->Action(CmdSave)->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(frame->Action(CmdStartCapturing)->statusTip(),
            "Start capturing the received CAN frame");
  EXPECT_EQ(frame->Action(CmdStartCapturing)->toolTip(), "Start Capturing");
  EXPECT_EQ(frame->ToolBar()->iconSize(), QSize(32, 32));
  // Qt sends this event with an action's tip when the mouse enters it, and with an empty one when
  // the mouse leaves. The empty tip brings "Ready", not the "Ready!" of a new window.
  QStatusTipEvent tip("Normal Size");
  QApplication::sendEvent(frame.get(), &tip);
  EXPECT_EQ(frame->StatusText(), "Normal Size");
  QStatusTipEvent none("");
  QApplication::sendEvent(frame.get(), &none);
  EXPECT_EQ(frame->StatusText(), "Ready");
  EXPECT_FALSE(Enabled(CmdSend));  // only while capturing
}

// Follows one capture from start to reset. The commands' enabled states are read with no wait
// after each Trigger, so they must change within the command itself.
TEST_F(MainWindowTest, CaptureShowsRowsFollowsAndStops) {
  // The tester checks the model at every change it signals and aborts on the first breach, so all
  // the refreshes below run under it.
  QAbstractItemModelTester tester(view->Model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 2000;
  StartSim(options);
  EXPECT_TRUE(Enabled(CmdStartCapturing));
  EXPECT_FALSE(Enabled(CmdStopCapturing));
  Trigger(CmdStartCapturing);
  EXPECT_FALSE(Enabled(CmdStartCapturing));
  EXPECT_TRUE(Enabled(CmdStopCapturing));
  EXPECT_TRUE(Enabled(CmdSend));
  EXPECT_FALSE(Enabled(CmdReset));
  EXPECT_FALSE(Enabled(CmdSave));
  EXPECT_FALSE(Enabled(CmdOpen));
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() > 300; }));
  // Following: the newest row is in view.
  QScrollBar* bar = view->Table()->verticalScrollBar();
  // The range must be above 0 as well: a table too short to scroll has value and maximum both at 0
  // and would pass for one that follows.
  ASSERT_TRUE(WaitFor([&] { return bar->value() == bar->maximum() && bar->maximum() > 0; }));
  EXPECT_EQ(view->Model()->data(view->Model()->index(0, 2), Qt::DisplayRole).toString(), "0");

  // Scrolling away stops following; rows keep coming but the view stays.
  bar->setValue(0);
  EXPECT_TRUE(view->FollowSuspended());
  const int rowsBefore = view->Model()->rowCount();
  // Waiting for over 500 more rows makes sure the table was refreshed while the bar stood at 0; a
  // check at once would pass even if the next refresh scrolled.
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() > rowsBefore + 500; }));
  EXPECT_EQ(bar->value(), 0);
  // Back at the end, it follows again at the next refresh.
  bar->setValue(bar->maximum());
  EXPECT_FALSE(view->FollowSuspended());
  // The count is taken again, so the wait that follows covers only rows that came after following
  // resumed.
  const int atEnd = view->Model()->rowCount();
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() > atEnd + 500; }));
  EXPECT_TRUE(WaitFor([&] { return bar->value() == bar->maximum(); }));

  Trigger(CmdStopCapturing);
  EXPECT_TRUE(Enabled(CmdStartCapturing));
  EXPECT_TRUE(Enabled(CmdReset));
  EXPECT_TRUE(Enabled(CmdSave));
  // Joining the capture first settles the log's row count. The short wait then runs the event loop
  // so the table can take the last rows; compared earlier, the two counts could differ.
  view->Capture().Join();
  QTest::qWait(50);
  EXPECT_EQ(static_cast<std::uint32_t>(view->Model()->rowCount()), log().RowCount());

  // The click shows the monitored address.
  QTest::mouseClick(view->Table()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(frame->StatusText(), "The currently monitored IP address:127.0.0.1");
  Trigger(CmdReset);
  EXPECT_EQ(view->Model()->rowCount(), 0);
  // With the table empty there is nothing left to reset, so the command is off again.
  EXPECT_FALSE(Enabled(CmdReset));
}

// Sends more frames than the log holds at its default line limit. Of 150000 frames, 100000 go to
// the backup and 50000 stay in the table, and together they account for each frame sent.
TEST_F(MainWindowTest, LineLimitSwapEmptiesTheTable) {
  sim::SimOptions options = test::LoopbackSim();
  options.flatOut = true;
  options.count = 150000;
  StartSim(options);
  Trigger(CmdStartCapturing);
  // Received frames are not yet shown rows, so this wait only marks the end of the sending. The
  // backup and the table are each waited for separately afterwards.
  ASSERT_TRUE(WaitFor([&] { return view->Capture().FramesReceived() == 150000; }, 10000));
  view->Backup().Wait();
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() == 50000; }));
  // Row numbers start over after the swap: the first row left is frame 100000 of the capture, yet
  // it reads "0".
  EXPECT_EQ(view->Model()->data(view->Model()->index(0, 0), Qt::DisplayRole).toString(), "0");
  EXPECT_EQ(view->Backup().RowsWritten(), 100000u);
}

TEST_F(MainWindowTest, ZoomAndTimeFormat) {
  // From 100, three presses give 90, 80 and 80 again, so 80 is the floor.
  const int expected[] = {90, 80, 80};
  for (int size : expected) {
    Trigger(CmdZoomOut);
    EXPECT_EQ(view->FontSize(), size);
  }
  // The size is ten times the font's points: 80 is 8.0 points.
  EXPECT_EQ(view->Table()->font().pointSizeF(), 8.0);
  Trigger(CmdZoomIn);
  // Zoom In does not retrace Zoom Out's steps: from 80 it goes to 130, not to 90. Full View
  // returns to 100 whatever came before.
  EXPECT_EQ(view->FontSize(), 130);
  Trigger(CmdFullView);
  EXPECT_EQ(view->FontSize(), 100);

  // At every size each column holds its widest text and its title whole; a table wider than
  // the window scrolls sideways.
  {
    // The enclosing block gives the log's lock back before the table is refreshed from that log.
    auto locked = log().Lock();
    locked.AppendFrame(
        Direction::Receive, TimeStamp::Interval(1),
        CanFrame{0x1FC8E57B, true, false, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  }
  view->RefreshTable();
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() == 1; }));
  QHeaderView* header = view->Table()->horizontalHeader();
  for (int zoomIns : {0, 1, 4}) {
    // Each pass starts from 100 again. Without this the presses would add up, and the last pass
    // would measure five zoom-ins instead of four.
    Trigger(CmdFullView);
    for (int i = 0; i < zoomIns; ++i) Trigger(CmdZoomIn);
    // Zooming changes the fonts, so both metrics are taken anew in each pass. Cells and titles are
    // measured with their own fonts.
    const QFontMetrics cells(view->Table()->font());
    const QFontMetrics titles(header->font());
    for (int c = 0; c < view->Model()->columnCount(); ++c) {
      const QString cell =
          view->Model()->data(view->Model()->index(0, c), Qt::DisplayRole).toString();
      const QString title =
          view->Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      // Eight pixels of each section do not count as room for text. A cell may fill the rest
      // exactly, while a title must leave at least one pixel over.
      EXPECT_GE(header->sectionSize(c) - 8, cells.horizontalAdvance(cell))
          << zoomIns << " " << cell.toStdString();
      EXPECT_GT(header->sectionSize(c) - 8, titles.horizontalAdvance(title))
          << zoomIns << " " << title.toStdString();
    }
    const bool wider = header->length() > view->Table()->viewport()->width();
    // Checked both ways: the bar has a range when the columns are wider than the viewport, and
    // none when they fit.
    EXPECT_EQ(view->Table()->horizontalScrollBar()->maximum() > 0, wider) << zoomIns;
    // At four zoom-ins the table has to be the wider one, or the sideways scrolling would go
    // untested.
    if (zoomIns == 4) {
      EXPECT_TRUE(wider);
    }
  }
  Trigger(CmdFullView);

  // The enabled time command is the one that would change something. The window opens with
  // interval times, so only the detailed format is on offer, and each choice swaps the two.
  EXPECT_TRUE(Enabled(CmdDetailedTime));
  EXPECT_FALSE(Enabled(CmdIntervalTime));
  Trigger(CmdDetailedTime);
  EXPECT_FALSE(Enabled(CmdDetailedTime));
  EXPECT_TRUE(Enabled(CmdIntervalTime));
  Trigger(CmdIntervalTime);
  EXPECT_TRUE(Enabled(CmdDetailedTime));
}

TEST_F(MainWindowTest, Navigation) {
  LoadRows(30);
  QItemSelectionModel* selection = view->Table()->selectionModel();
  for (int row : {3, 4, 7}) {
    // The selection has a gap and several rows on purpose, to show which of them a step starts
    // from.
    selection->select(view->Model()->index(row, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  Trigger(CmdNextFrame);
  // Next counts from the last selected row, 7, and leaves row 8 alone selected.
  EXPECT_EQ(SelectedRows(), std::vector<int>{8});
  Trigger(CmdPreviousFrame);
  EXPECT_EQ(SelectedRows(), std::vector<int>{7});
  EXPECT_TRUE(view->FollowSuspended());
  Trigger(CmdLastFrame);
  EXPECT_EQ(SelectedRows(), std::vector<int>{29});
  // Going to the last row resumes following, just as scrolling to the end does.
  EXPECT_FALSE(view->FollowSuspended());
  Trigger(CmdNextFrame);
  // At row 29, the last of 30, Next stays where it is and does not wrap.
  EXPECT_EQ(SelectedRows(), std::vector<int>{29});
  Trigger(CmdFirstFrame);
  EXPECT_EQ(SelectedRows(), std::vector<int>{0});
  EXPECT_TRUE(view->FollowSuspended());

  // The leading number counts and is held to the table: "12abc" is row 12, "abc" has no number and
  // gives 0, "999" stops at 29 and "-4" at 0. The cancelled "20" leaves the selection alone, so
  // its 0 is the row the case before it reached; the order of the cases matters.
  const struct {
    const char* text;
    bool ok;
    std::vector<int> rows;
  } specified[] = {{"12abc", true, {12}},
                   {"abc", true, {0}},
                   {"999", true, {29}},
                   {"-4", true, {0}},
                   {"20", false, {0}}};
  for (const auto& c : specified) {
    view->SetDialogRunner([&](QDialog& dialog) {
      dialog.findChild<QLineEdit*>("1037")->setText(c.text);
      dialog.findChild<QPushButton*>(c.ok ? "1" : "2")->click();
      return dialog.result();
    });
    Trigger(CmdSpecifiedFrame);
    EXPECT_EQ(SelectedRows(), c.rows) << c.text;
  }
}

// With no rows there is nothing to select, yet First still suspends following and Last resumes it.
// Previous leaves the state as it was.
TEST_F(MainWindowTest, NavigationOnAnEmptyTable) {
  Trigger(CmdFirstFrame);
  EXPECT_TRUE(view->FollowSuspended());
  EXPECT_TRUE(SelectedRows().empty());
  Trigger(CmdLastFrame);
  EXPECT_FALSE(view->FollowSuspended());
  Trigger(CmdPreviousFrame);
  EXPECT_FALSE(view->FollowSuspended());
}

// A limit from 100000 to 1000000 is wanted, judged by the number the text begins with: a leading
// blank and trailing letters pass, while "1,000,000" ends at its first comma and is far too small.
TEST_F(MainWindowTest, OptionDialogRange) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {{"99999", false},  {"1000001", false},  {"1,000,000", false}, {"", false},
               {" 200000", true}, {"150000abc", true}, {"1000000", true}};
  for (const auto& c : cases) {
    // Counted before each case, so that a refusal must add exactly one message and an accepted
    // limit none.
    const std::size_t messages = user.Messages().size();
    const std::string before = log().LineLimit();
    view->SetDialogRunner([&](QDialog& dialog) {
      dialog.findChild<QLineEdit*>("1021")->setText(c.text);
      dialog.findChild<QPushButton*>("1")->click();
      // A refused OK leaves the dialog open without a result of Accepted, so Cancel is needed to
      // end that case.
      if (dialog.result() != QDialog::Accepted) dialog.findChild<QPushButton*>("2")->click();
      return dialog.result();
    });
    Trigger(CmdMaximumLines);
    if (c.accepted) {
      // The text is stored as typed, so " 200000" keeps its blank and "150000abc" its letters.
      EXPECT_EQ(log().LineLimit(), c.text);
      EXPECT_EQ(user.Messages().size(), messages);
    } else {
      EXPECT_EQ(log().LineLimit(), before) << c.text;
      ASSERT_EQ(user.Messages().size(), messages + 1);
      EXPECT_EQ(user.Messages().back(), "The input is out of range, please input again!");
    }
  }
  // The prune's choice is the capture's, taken with OK only.
  EXPECT_FALSE(session().Backup().KeepCaptureBackups());
  // Cancel comes first: after an OK the setting would already be true, and a cancelled tick could
  // no longer be seen to have no effect.
  for (const bool ok : {false, true}) {
    view->SetDialogRunner([&](QDialog& dialog) {
      dialog.findChild<QCheckBox*>("keepCaptureBackups")->setChecked(true);
      dialog.findChild<QPushButton*>(ok ? "1" : "2")->click();
      return dialog.result();
    });
    Trigger(CmdMaximumLines);
    EXPECT_EQ(session().Backup().KeepCaptureBackups(), ok);
  }
}

TEST_F(MainWindowTest, EthernetSetupAndStartWithoutGateway) {
  settings().gatewayAddress = "10.1.2.3";
  settings().gatewayPort = "4001";
  // Set to true here so that OK can be seen to clear it below.
  settings().gatewayTimeStamps = true;
  view->SetDialogRunner([&](QDialog& dialog) {
    auto* address = dialog.findChild<Ipv4Edit*>("1052");
    EXPECT_EQ(address->Address(), "10.1.2.3");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("1037")->text(), "4001");
    address->SetAddress("127.0.0.1");
    dialog.findChild<QLineEdit*>("1037")->setText("1x");
    dialog.findChild<QPushButton*>("2")->click();  // Cancel changes nothing
    return dialog.result();
  });
  Trigger(CmdIpSearch);
  EXPECT_EQ(settings().gatewayAddress, "10.1.2.3");
  EXPECT_FALSE(settings().gatewayChosen);

  view->SetDialogRunner([&](QDialog& dialog) {
    dialog.findChild<Ipv4Edit*>("1052")->SetAddress("127.0.0.1");
    dialog.findChild<QLineEdit*>("1037")->setText("1x");
    dialog.findChild<QPushButton*>("1")->click();
    return dialog.result();
  });
  Trigger(CmdIpSearch);
  EXPECT_EQ(settings().gatewayAddress, "127.0.0.1");
  // The port is not checked by the dialog: "1x" goes into the settings unchanged, unlike the
  // address, whose fields limit what can be typed.
  EXPECT_EQ(settings().gatewayPort, "1x");  // kept as typed
  EXPECT_EQ(settings().workMode, WorkMode::TcpServer);
  EXPECT_FALSE(settings().gatewayTimeStamps);
  EXPECT_TRUE(settings().gatewayChosen);

  // Each field takes 0 to 255 only, and OK refuses an address with a field left blank.
  view->SetDialogRunner([&](QDialog& dialog) {
    auto* address = dialog.findChild<Ipv4Edit*>("1052");
    QLineEdit* first = address->Field(0);
    first->clear();
    // A key that would take the field past 255 is dropped: the third 9 would make 999, so 99
    // stays, and the 6 of 256 is lost the same way.
    QTest::keyClicks(first, "999");
    EXPECT_EQ(first->text(), "99");
    first->clear();
    QTest::keyClicks(first, "256");
    EXPECT_EQ(first->text(), "25");
    address->Field(3)->clear();
    const std::size_t messages = user.Messages().size();
    dialog.findChild<QPushButton*>("1")->click();
    EXPECT_EQ(user.Messages().size(), messages + 1);
    // The callback may hold a dialog that was never shown, so a result other than Accepted also
    // counts as still open.
    EXPECT_TRUE(dialog.isVisible() || dialog.result() != QDialog::Accepted);
    address->Field(3)->setText("7");
    dialog.findChild<QPushButton*>("1")->click();
    return dialog.result();
  });
  Trigger(CmdIpSearch);
  EXPECT_EQ(settings().gatewayAddress, "25.0.0.7");

  // Start Capturing with no gateway asks for one first; while the search runs, nothing is
  // capturing to stop, and nothing can be sent.
  settings().gatewayChosen = false;
  // The fake's pick runs in the middle of Start Capturing, the only moment at which these states
  // can be seen. Returning false stands for a search that chose nothing, after which the start is
  // given up.
  user.pick = [&] {
    EXPECT_FALSE(Enabled(CmdStopCapturing));
    EXPECT_FALSE(Enabled(CmdSend));
    EXPECT_FALSE(Enabled(CmdStartCapturing));
    return false;
  };
  Trigger(CmdStartCapturing);
  EXPECT_EQ(user.picks, 1);
  EXPECT_FALSE(view->Capture().Capturing());
  EXPECT_TRUE(Enabled(CmdStartCapturing));
}

TEST_F(MainWindowTest, SaveAndOpenFromTheMenu) {
  LoadRows(2500);
  const std::string path = (ProgramFolder() / "menu-save.txt").string();
  user.saveFiles = {path};
  Trigger(CmdSave);
  EXPECT_EQ(user.Messages().back(), "Successfully Saved!");
  // The caption takes the file's name without folder or extension, and a reset takes it back to
  // Untitled.
  EXPECT_EQ(user.caption, "Tarv - menu-save");
  Trigger(CmdReset);
  EXPECT_EQ(user.caption, "Tarv - Untitled");
  EXPECT_EQ(view->Model()->rowCount(), 0);
  user.openFiles = {path};
  Trigger(CmdOpen);
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() == 2500; }));
  // The last row's number shows that the file kept both its length and its order.
  EXPECT_EQ(view->Model()->data(view->Model()->index(2499, 0), Qt::DisplayRole).toString(), "2499");
  EXPECT_EQ(user.caption, "Tarv - menu-save");
}

// From a fresh start: the search finds the simulator, the check switches it to TCP-server
// mode, and after its restart the capture runs.
TEST_F(MainWindowTest, StartCapturingFindsSwitchesAndCaptures) {
  // Its own loopback address: a switched gateway serves on port 8888.
  {
    // Listening here tells whether the port is free. The probe closes at the end of its block,
    // which must come before the simulator needs the same address and port.
    net::UniqueFd probe = net::Listen({*net::ParseIpv4("127.0.0.4"), 8888});
    if (!probe)
      GTEST_SKIP() << "127.0.0.4:8888 is taken; a switched gateway serves its frames there";
  }
  sim::SimOptions options = test::LoopbackSim();
  options.bind = "127.0.0.4";
  // The address the simulator gives in its answer is the one the search hands to the settings, so
  // it has to match the address it is bound to.
  options.reply.ipv4 = {127, 0, 0, 4};
  options.discoveryBind = "0.0.0.0";
  // A mode other than TCP server, so that the check has a reason to ask about switching.
  options.mode = 3;
  options.rate = 1000;
  options.restartDelayMs = 200;
  sim_ = std::make_unique<sim::GatewaySim>(options);
  std::string error;
  ASSERT_TRUE(sim_->Start(error)) << error;
  session().Discovery() = {"127.255.255.255", sim_->DiscoveryPort()};
  ExchangeOptions exchange;
  exchange.configPort = sim_->ConfigPort();
  session().Exchange() = exchange;
  view->SetDialogRunner([&](QDialog& dialog) {
    auto& found = dynamic_cast<search&>(dialog);
    EXPECT_TRUE(WaitFor([&] { return found.List()->rowCount() == 1; }));
    // OK stays off until a gateway is picked from the list, even when only one was found.
    EXPECT_FALSE(found.findChild<QPushButton*>("1")->isEnabled());
    QTableWidget* list = found.List();
    EXPECT_EQ(list->item(0, 2)->text(), "QR750-BX-LN");
    // The click goes to the viewport, since visualItemRect gives its rectangle in the viewport's
    // coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0, 3)).center());
    found.findChild<QPushButton*>("1")->click();
    return dialog.result();
  });
  // This pick runs the real search, so the dialog callback above is reached from within Start
  // Capturing.
  user.pick = [&] { return view->RunSearch(); };
  user.answers = {Answer::Yes};
  // The wait of 700 ms outlasts the simulator's restart of 200 ms, so the gateway is back when the
  // start goes on. qWait keeps events running meanwhile.
  user.onRestartWait = [] { QTest::qWait(700); };
  Trigger(CmdStartCapturing);
  // Comparing the whole list also proves that no second question was asked.
  EXPECT_EQ(user.asked, std::vector<Str>{Str::AskSwitchMode});
  EXPECT_EQ(settings().gatewayAddress, "127.0.0.4");
  EXPECT_EQ(settings().gatewayPort, "8888");
  EXPECT_TRUE(view->Capture().Capturing())
      << (user.Messages().empty() ? "" : user.Messages().back());
  EXPECT_TRUE(WaitFor([&] { return view->Model()->rowCount() > 100; }));
}

TEST_F(MainWindowTest, CancelledSearchClearsTheChoice) {
  settings().gatewayChosen = true;
  // A bound socket that nobody reads takes the search's datagrams without an answer, so no gateway
  // turns up. It has to stay open until RunSearch returns.
  net::UniqueFd silent = net::UdpSocket();
  net::Bind(silent.get(), {test::kLoopback, 0});
  session().Discovery() = {"127.0.0.1", net::LocalPort(silent.get())};
  view->SetDialogRunner([&](QDialog& dialog) {
    dialog.findChild<QPushButton*>("2")->click();
    return dialog.result();
  });
  EXPECT_FALSE(view->RunSearch());
  EXPECT_FALSE(settings().gatewayChosen);
}

// A plain TEST, as this dialog needs no main window. exec runs its own event loop and returns only
// when the dialog closes, so a wait that never ended would hang here.
TEST(GatewayDialogs, RestartWaitEndsOnItsOwn) {
  CdlgWaiting waiting(nullptr, 1);
  auto* progress = waiting.findChild<QProgressBar*>("1079");
  waiting.reject();  // Escape and the close box do nothing
  EXPECT_EQ(waiting.result(), 0);
  EXPECT_EQ(waiting.exec(), QDialog::Accepted);  // after 101 ticks
  EXPECT_EQ(progress->value(), 100);
}

TEST_F(MainWindowTest, ChangeBaudRateWritesTheChosenRate) {
  sim::SimOptions options = test::LoopbackSim();
  options.restartDelayMs = 50;
  StartSim(options);
  ExchangeOptions exchange;
  // The exchange has to be pointed at the simulator's own configuration port before the dialog
  // reads the gateway's settings.
  exchange.configPort = sim_->ConfigPort();
  session().Exchange() = exchange;
  user.answers = {Answer::No};  // no restart: the written image waits in the gateway
  view->SetDialogRunner([&](QDialog& dialog) {
    EXPECT_EQ(dialog.findChild<QLabel*>("1056")->text(), "127.0.0.1");
    EXPECT_EQ(dialog.findChild<QLabel*>("1055")->text(), "250K");
    auto* rates = dialog.findChild<QComboBox*>("1034");
    EXPECT_EQ(rates->currentText(), "250K");
    rates->setCurrentIndex(7);  // 1000K
    dialog.findChild<QPushButton*>("1046")->click();
    dialog.findChild<QPushButton*>("2")->click();
    return dialog.result();
  });
  Trigger(CmdChangeBaudRate);
  // The new rate is in the stored configuration, while the current rate further down still reads
  // 250K: without a restart the gateway goes on running at the old one.
  EXPECT_EQ(session().ConfigState().storedConfig.BaudRateCode(), 0);
  EXPECT_EQ(session().ConfigState().storedConfig.Code(), 0x34);
  EXPECT_EQ(user.asked, std::vector<Str>{Str::BaudRateModifiedRestart});
  EXPECT_EQ(session().ConfigState().currentBaudRateText, "250K");
}

TEST_F(MainWindowTest, ASlowAnswerToTheRestartQuestionStillChangesTheRate) {
  // The gateway drops a configuration connection that is idle for 100 ms; the user takes 300.
  sim::SimOptions options = test::LoopbackSim();
  options.restartDelayMs = 50;
  options.configIdleMs = 100;
  StartSim(options);
  ExchangeOptions exchange;
  exchange.configPort = sim_->ConfigPort();
  session().Exchange() = exchange;
  user.answers = {Answer::Yes};
  // The sleep blocks this thread for three times the idle limit, so the connection used for
  // writing is gone by the time Yes comes back, and the restart cannot rely on it.
  user.onAsk = [](Str) { std::this_thread::sleep_for(300ms); };
  view->SetDialogRunner([&](QDialog& dialog) {
    dialog.findChild<QComboBox*>("1034")->setCurrentIndex(7);  // 1000K
    dialog.findChild<QPushButton*>("1046")->click();
    dialog.findChild<QPushButton*>("2")->click();
    return dialog.result();
  });
  Trigger(CmdChangeBaudRate);
  EXPECT_EQ(user.asked, std::vector<Str>{Str::BaudRateModifiedRestart});
  EXPECT_TRUE(
      std::none_of(user.Messages().begin(), user.Messages().end(),
                   [](const std::string& m) { return m.find("could not") != std::string::npos; }));
  // The gateway restarted with the new rate: a fresh check reads it back.
  ASSERT_TRUE(WaitFor([&] {
    // Each poll asks the gateway again, since one that is still restarting cannot give its new
    // rate yet.
    view->CheckGateway();
    return session().ConfigState().currentBaudRateText == "1000K";
  }));
}

TEST_F(MainWindowTest, SearchFrameDialog) {
  {
    auto locked = log().Lock();
    for (std::uint32_t i = 0; i < 20; ++i) {
      // Rows 4, 9 and 12 share the identifier 1AB, and the others carry their own row number. All
      // have eight zero bytes, so a search by data finds the full 20.
      const CanFrame frame{i == 4 || i == 9 || i == 12 ? 0x1ABu : i, false, false, 8, {}};
      locked.AppendFrame(Direction::Receive, TimeStamp::Interval(i), frame);
    }
  }
  view->RefreshTable();
  // The first opening: "00 00 ..." with Find All and Data lists every frame of eight zeros.
  view->SetDialogRunner([&](QDialog& dialog) {
    auto& find = dynamic_cast<CFindDlg&>(dialog);
    // The result list keeps the item-model contract while batches arrive and Reset empties it.
    QAbstractItemModelTester tester(find.findChild<MonitorTableView*>("1015")->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(find.findChild<QComboBox*>("1006")->currentText(), "00 00 00 00 00 00 00 00");
    EXPECT_TRUE(find.findChild<QRadioButton*>("1014")->isChecked());
    EXPECT_TRUE(find.findChild<QCheckBox*>("1010")->isChecked());
    find.findChild<QPushButton*>("1012")->click();
    // Both conditions are needed, as found rows can reach the list after the search itself has
    // ended.
    EXPECT_TRUE(WaitFor([&] { return !find.Searching() && find.Results().size() == 20; }));
    EXPECT_TRUE(WaitFor([&] {
      return find.findChild<QLabel*>("1017")->text() ==
             "Information: 20 rows found; the search is done.";
    }));
    EXPECT_EQ(find.findChild<QPushButton*>("1012")->text(), "Find");
    auto* list = find.findChild<MonitorTableView*>("1015");
    EXPECT_GE(list->horizontalHeader()->sectionSize(0),
              list->fontMetrics().horizontalAdvance("9999999"));
    // The button holds each of its labels whole at one width, so the boxes beside it stay put.
    auto* findButton = find.findChild<QPushButton*>("1012");
    for (const char* label : {"Find", "Stop Searching", "Start searching..."}) {
      EXPECT_GE(findButton->width(), findButton->fontMetrics().horizontalAdvance(label) + 8)
          << label;
    }

    // Find Next on CAN ID 1AB: rows 4, 9, 12, then nothing.
    find.findChild<QCheckBox*>("1007")->setChecked(true);
    // The conditions exclude one another: ticking CAN ID clears Data.
    EXPECT_FALSE(find.findChild<QCheckBox*>("1010")->isChecked());
    find.findChild<QRadioButton*>("1013")->setChecked(true);
    find.findChild<QComboBox*>("1006")->setEditText("1AB");
    for (const char* row : {"4", "9", "12"}) {
      find.findChild<QPushButton*>("1012")->click();
      EXPECT_TRUE(WaitFor([&] { return !find.Searching() && find.Results().size() == 1; }));
      // One result is also what the previous press left behind, so the count alone could be met
      // too early. The row's number tells the new result from the old.
      EXPECT_TRUE(WaitFor([&] {
        return !find.Results().empty() && find.Results()[0].number == row;
      })) << row;
      // The main table goes to the row found.
      EXPECT_EQ(SelectedRows(), std::vector<int>{std::stoi(row)});
    }
    const std::size_t messages = user.Messages().size();
    find.findChild<QPushButton*>("1012")->click();
    // The search ends on its worker's time, so the message is awaited. After row 12 it does not
    // start again from row 4.
    EXPECT_TRUE(WaitFor([&] { return user.Messages().size() == messages + 1; }));
    EXPECT_EQ(user.Messages().back(), "No matching content was found!");

    // The checks of every press.
    find.findChild<QCheckBox*>("1007")->setChecked(false);
    find.findChild<QPushButton*>("1012")->click();
    EXPECT_EQ(user.Messages().back(), "You should choose at least one search condition!");
    find.findChild<QComboBox*>("1006")->setEditText("");
    find.findChild<QPushButton*>("1012")->click();
    // No condition is ticked at this point either, so this message shows that the empty text is
    // checked before the conditions.
    EXPECT_EQ(user.Messages().back(), "The search content cannot be empty!");
    find.findChild<QComboBox*>("1006")->setEditText("Extended");
    find.findChild<QCheckBox*>("1008")->setChecked(true);
    // The dialog closes without searching for "Extended", yet its text and condition are kept for
    // the next opening.
    find.findChild<QPushButton*>("2")->click();
    return dialog.result();
  });
  Trigger(CmdFindFrame);
  // Reopening shows the last content, method and condition.
  EXPECT_EQ(session().Find().content, "Extended");
  EXPECT_EQ(session().Find().method, FindMethod::Next);
  EXPECT_EQ(session().Find().SearchColumn(), Column::IdType);
}

// Covers when the wizard is wanted and what closing it writes. config.ini lies in the program
// folder shared by the tests, so it is removed before each case and at the end.
TEST(Wizard, ConfigIniAndPages) {
  const QString ini = QString::fromStdString((ProgramFolder() / "config.ini").string());
  std::filesystem::remove(ini.toStdString());
  EXPECT_TRUE(WizardWanted(ini));
  {
    CWizard wizard(ini, 1.0);
    auto* back = wizard.findChild<QPushButton*>("1005");
    auto* next = wizard.findChild<QPushButton*>("1006");
    auto* check = wizard.findChild<QCheckBox*>("1001");
    EXPECT_EQ(wizard.size(), QSize(720, 756));
    // Next and Finish share one rectangle: on the last page Finish appears in the very place of
    // Next.
    EXPECT_EQ(next->geometry(), QRect(442, 692, 126, 26));
    // The check box's label whole, inside the window.
    EXPECT_EQ(check->geometry().top(), 672);
    EXPECT_GE(check->width(), check->sizeHint().width());
    EXPECT_LE(check->geometry().right(), wizard.width());
    auto* finish = wizard.findChild<QPushButton*>("12325");
    EXPECT_TRUE(finish->isHidden());
    EXPECT_FALSE(back->isEnabled());
    EXPECT_TRUE(check->isHidden());
    // Three clicks lead from page 0 to page 3, the last one, where the check box and Finish show.
    next->click();
    next->click();
    next->click();
    EXPECT_EQ(CWizard::Page(), 3);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(check->isHidden());
    EXPECT_FALSE(finish->isHidden());
    EXPECT_EQ(finish->geometry(), QRect(442, 692, 126, 26));
    check->click();  // cleared
    back->click();   // page 2: the state counts, not the page
    EXPECT_TRUE(check->isHidden());
    wizard.reject();
  }
  // The page is static and outlives the wizard, so closing has to take it back to 0 for the next
  // wizard to begin at the first page.
  EXPECT_EQ(CWizard::Page(), 0);
  EXPECT_FALSE(WizardWanted(ini));
  QSettings written(ini, QSettings::IniFormat);
  // The key's spelling must stay as it is, since existing config.ini files are read by it. Both
  // "true" here and "False" below keep the wizard away.
  EXPECT_EQ(written.value("ITEMSTR/Wizerd").toString(), "true");

  // Closing before the last page writes nothing; "False" suppresses it too.
  std::filesystem::remove(ini.toStdString());
  {
    CWizard wizard(ini, 1.0);
    // Closed on page 0, where the check box was never offered, so no file may appear.
    wizard.reject();
  }
  EXPECT_FALSE(std::filesystem::exists(ini.toStdString()));
  // Finish closes as Cancel does; the box is read as it stands, however it was changed.
  {
    CWizard wizard(ini, 1.0);
    for (int i = 0; i < 3; ++i) wizard.findChild<QPushButton*>("1006")->click();
    // setChecked emits no clicked signal, so a wizard that only counted clicks would miss this
    // change.
    wizard.findChild<QCheckBox*>("1001")->setChecked(false);  // as an accessibility tool does
    wizard.findChild<QPushButton*>("12325")->click();
    EXPECT_FALSE(wizard.isVisible());
  }
  EXPECT_FALSE(WizardWanted(ini));
  std::filesystem::remove(ini.toStdString());
  std::ofstream(ini.toStdString()) << "[ITEMSTR]\nWizerd=False\n";
  EXPECT_FALSE(WizardWanted(ini));
  std::filesystem::remove(ini.toStdString());
  // The page is 96 pixels lower than the window of 756, which leaves room for the buttons at 692.
  EXPECT_EQ(WizardPage(2).size(), QSize(720, 660));
}

// Following is suspended before both Open and Start Capturing, so that each can be seen to resume
// it.
TEST_F(MainWindowTest, StartAndOpenFollowTheNewestRowAgain) {
  LoadRows(100);
  const std::string path = (ProgramFolder() / "follow.txt").string();
  user.saveFiles = {path};
  Trigger(CmdSave);
  Trigger(CmdFirstFrame);
  EXPECT_TRUE(view->FollowSuspended());
  user.openFiles = {path};
  Trigger(CmdOpen);
  EXPECT_FALSE(view->FollowSuspended());
  Trigger(CmdFirstFrame);
  // An ASSERT, since the check after the start would prove nothing if following were still on.
  ASSERT_TRUE(view->FollowSuspended());
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 2000;
  StartSim(options);
  user.answers = {Answer::No};
  Trigger(CmdStartCapturing);
  EXPECT_FALSE(view->FollowSuspended());
  QScrollBar* bar = view->Table()->verticalScrollBar();
  EXPECT_TRUE(WaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  std::filesystem::remove(path);
}

TEST(GlyphFonts, EveryTextCanBeShown) {
  // "(1～100)" and the ideographic space are among the texts; a font that lacks them is helped out.
  EXPECT_TRUE(TextsToShow().contains(QChar(0xFF5E)));
  EXPECT_TRUE(TextsToShow().contains(QChar(0x3000)));
  // The fallbacks change the font of the whole application, so it is kept here and set again at
  // the end; later tests measure widths with it.
  const QFont before = QApplication::font();
  EXPECT_EQ(AddGlyphFallbacks().toStdString(), "");
  EXPECT_EQ(MissingGlyphs(QApplication::font(), TextsToShow()).toStdString(), "");
  // Fallbacks go behind the font in use, whose first family must stay first. When the old font
  // lists no families, its single family name is compared instead.
  EXPECT_EQ(QApplication::font().families().value(0), before.families().value(0, before.family()));
  QApplication::setFont(before);
}

TEST(FileDialogs, EachLabelOnceWithItsPattern) {
  EXPECT_EQ(NameFilters(CaptureSaveChoice()), "Config File (*.txt)");
  // Qt's file dialogs take several filters in one string, parted by two semicolons. The wide space
  // belongs to the label and is kept.
  EXPECT_EQ(NameFilters(CaptureOpenChoice()), "Source \u3000Files(*.txt);;Head Files(*.txt)");
  // A label that lacks its pattern gets it added in brackets.
  EXPECT_EQ(NameFilters({{{"Logs", "*.log"}}, "", ""}), "Logs (*.log)");
}

TEST(ShippedFiles, BesideTheProgramFirst) {
  // The test's program folder (TARV_HOME) is not where the program lies.
  const auto beside = ExecutableFolder() / "tarv-shipped-test.txt";
  const auto home = ProgramFolder() / "tarv-shipped-test.txt";
  // The unnamed stream closes at the end of the statement, so the file is complete before it is
  // looked up.
  std::ofstream(home) << "home";
  EXPECT_EQ(ShippedFile("tarv-shipped-test.txt"), home);
  std::ofstream(beside) << "beside";
  // Both files exist now and the one beside the program wins; before, with only the other there,
  // that one was found.
  EXPECT_EQ(ShippedFile("tarv-shipped-test.txt"), beside);
  std::filesystem::remove(beside);
  std::filesystem::remove(home);
  // With both removed the result is an empty path, not an error. The removal also keeps the test's
  // file from staying beside the program.
  EXPECT_TRUE(ShippedFile("tarv-shipped-test.txt").empty());
}

}  // namespace
}  // namespace tarv::app
