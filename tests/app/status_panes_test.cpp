// The status bar's panes, a link the gateway closes, failed backups, and the save question on
// the way out.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <filesystem>
#include <fstream>

#include "app/bus_view.h"
#include "app/main_window_fixture.h"
#include "app/send_can.h"
#include "app/status_panes.h"
#include "files/program_folder.h"
#include "resources/string_table.h"

namespace tarv::app {
namespace {

TEST_F(MainWindowTest, PanesShowTheLinkTheRateAndTheRows) {
  StatusPanes& panes = *frame->Panes();
  EXPECT_EQ(panes.LinkPane()->text(), "Disconnected");
  EXPECT_EQ(panes.RatePane()->text(), "0 frames/s");
  EXPECT_TRUE(panes.LostPane()->styleSheet().isEmpty());
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 2000;
  StartSim(options);
  Trigger(CmdStartCapturing);
  EXPECT_EQ(panes.LinkPane()->text(),
            "Capturing from 127.0.0.1:" + QString::fromStdString(settings().gatewayPort));
  // A measured rate: about 2000 frames a second once a second has passed.
  QTest::qWait(1300);
  const int rate = panes.RatePane()->text().section(' ', 0, 0).toInt();
  EXPECT_GT(rate, 1000);
  EXPECT_LT(rate, 3000);
  ASSERT_TRUE(WaitFor([&] {
    return panes.RowsPane()->text() == "Rows: " + QString::number(log().RowCount()) ||
           log().RowCount() == 0;
  }));
  Trigger(CmdStopCapturing);
  EXPECT_EQ(panes.LinkPane()->text(), "Disconnected");
  EXPECT_TRUE(WaitFor([&] { return panes.RatePane()->text() == "0 frames/s"; }));
  panes.Update();
  EXPECT_EQ(panes.RowsPane()->text(), "Rows: " + QString::number(log().RowCount()));
}

// At 1280 px the panes sit side by side, none over another and none past the window, also with
// a filter on (the rows pane's widest text) and the backup failure shown.
TEST_F(MainWindowTest, ThePanesNeverOverlapAt1280) {
  frame->resize(1280, 800);
  frame->show();
  view->Filters()->SetText("1-7FF");
  emit view->BackupFailed("Backup failed: example.txt: No space left on device");
  frame->Panes()->Update();
  QApplication::processEvents();
  EXPECT_LE(frame->width(), 1280);
  std::vector<QRect> boxes;
  for (QWidget* pane : frame->statusBar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!pane->isVisible() || qobject_cast<QLabel*>(pane) == nullptr) continue;
    boxes.push_back(pane->geometry());
    EXPECT_LE(pane->geometry().right(), frame->statusBar()->width())
        << pane->objectName().toStdString();
  }
  ASSERT_GT(boxes.size(), 5u);
  for (std::size_t a = 0; a < boxes.size(); ++a) {
    for (std::size_t b = a + 1; b < boxes.size(); ++b) {
      EXPECT_FALSE(boxes[a].intersects(boxes[b])) << a << " " << b;
    }
  }
}

class HangingUpGateway : public MainWindowTest {
 protected:
  // Starts capturing from a gateway that closes the link after `frames` frames.
  void StartCapturing(std::uint64_t frames) {
    sim::SimOptions options = test::LoopbackSim();
    options.rate = 1000;
    options.closeAfter = frames;
    StartSim(options);
    Trigger(CmdStartCapturing);
  }
};

TEST_F(HangingUpGateway, EndsTheCaptureAndDisablesSend) {
  StartCapturing(20);
  ASSERT_TRUE(view->Capture().Capturing());
  ASSERT_TRUE(WaitFor([&] { return view->Link() == LinkState::ClosedByGateway; }));
  EXPECT_EQ(frame->Panes()->LinkPane()->text(), "Closed by the gateway");
  EXPECT_FALSE(frame->Panes()->LinkPane()->styleSheet().isEmpty());  // shown in red
  // As after Stop Capturing: Start again, no Stop, no Send.
  EXPECT_TRUE(Enabled(CmdStartCapturing));
  EXPECT_FALSE(Enabled(CmdStopCapturing));
  EXPECT_FALSE(Enabled(CmdSend));
  EXPECT_EQ(log().RowCount(), 20u);
}

TEST_F(HangingUpGateway, ASendAfterTheLinkClosedIsNotRecorded) {
  StartCapturing(5);
  view->SetDialogRunner([&](QDialog& dialog) {
    // The dialog stays open while the gateway goes away.
    EXPECT_TRUE(WaitFor([&] { return view->Link() == LinkState::ClosedByGateway; }));
    auto* send = dialog.findChild<QPushButton*>("1046");
    send->click();
    EXPECT_TRUE(WaitFor([&] { return send->isEnabled(); }));
    EXPECT_EQ(user.Messages().back(), std::string(StringText(Str::ConnectionLost)));
    dynamic_cast<SendCan&>(dialog).reject();
    return dialog.result();
  });
  Trigger(CmdSend);
  std::string direction;
  for (std::uint32_t row = 0; row < log().RowCount(); ++row) {
    ASSERT_TRUE(log().RowText(row, Column::Direction, direction));
    EXPECT_EQ(direction, "Receive") << row;
  }
}

// Modify with a restart during a capture: the capture says the restart ended it, the dialog,
// the baud pane and Bus Statistics say the rate is changing, then show the rate the gateway
// reports once it is back, and a new capture works out the load from it.
TEST_F(MainWindowTest, ABaudRateChangeShowsTheNewRateEverywhere) {
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 500;
  options.baud = 2;  // 250K
  options.restartDelayMs = 400;
  StartSim(options);
  session().Exchange().configPort = sim_->ConfigPort();
  ASSERT_TRUE(session().CheckGateway());
  settings().gatewayPort = std::to_string(sim_->DataPort());
  Trigger(CmdStartCapturing);
  ASSERT_TRUE(session().Capturing());
  frame->Bus()->show();
  QComboBox* fromGateway = frame->Bus()->BaudChoice();
  EXPECT_EQ(fromGateway->itemText(0), "From the gateway (250K)");

  QStringList fieldTexts;
  view->SetDialogRunner([&](QDialog& dialog) {
    auto* rates = dialog.findChild<QComboBox*>("1034");
    auto* current = dialog.findChild<QLabel*>("1055");
    if (rates == nullptr || current == nullptr) return static_cast<int>(QDialog::Rejected);
    EXPECT_EQ(current->text(), "250K");
    rates->setCurrentText("500K");
    user.answers = {Answer::Yes};
    dialog.findChild<QPushButton*>("1046")->click();
    EXPECT_TRUE(WaitFor([&] { return view->Link() == LinkState::ClosedForRestart; }));
    EXPECT_EQ(frame->Panes()->LinkPane()->text(), "Closed for the gateway's restart");
    EXPECT_TRUE(frame->Panes()->LinkPane()->styleSheet().isEmpty());
    fieldTexts << current->text();
    EXPECT_TRUE(WaitFor([&] { return current->text() == "500K"; }));
    fieldTexts << current->text();
    dialog.reject();
    return dialog.result();
  });
  Trigger(CmdChangeBaudRate);
  EXPECT_EQ(fieldTexts, QStringList({"changing to 500K", "500K"}));
  EXPECT_EQ(session().ConfigState().currentBaudRateText, "500K");
  frame->Panes()->Update();
  EXPECT_EQ(frame->Panes()->BaudPane()->text(), "Baud rate: 500K");
  EXPECT_TRUE(WaitFor([&] { return fromGateway->itemText(0) == "From the gateway (500K)"; }));

  settings().gatewayPort = std::to_string(sim_->DataPort());
  user.answers = {Answer::No};  // the rows of the first capture are not wanted
  Trigger(CmdStartCapturing);
  EXPECT_TRUE(session().Capturing());
  EXPECT_EQ(session().ConfigState().currentBaudRateText, "500K");
}

TEST_F(MainWindowTest, AFailedBackupStaysInItsPaneUntilSeen) {
  // A file where the backup folder should be: every backup fails.
  const auto blocker = ProgramFolder() / "backup";
  std::filesystem::remove_all(blocker);  // a backup folder an earlier test in this process made
  std::ofstream(blocker) << "not a folder";
  log().SetLineLimit("50");
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 2000;
  StartSim(options);
  Trigger(CmdStartCapturing);
  ClickablePane* pane = frame->Panes()->FailurePane();
  ASSERT_TRUE(WaitFor([&] { return view->Backup().FailureCount() >= 3; }));
  Trigger(CmdStopCapturing);
  // Each failure reaches the window through its event queue.
  EXPECT_TRUE(WaitFor([&] { return frame->Panes()->UnseenFailures().size() >= 3; }));
  EXPECT_TRUE(pane->isVisible());
  // One message box for the capture, however many backups failed.
  const auto boxes = [&] {
    int n = 0;
    for (const std::string& m : user.Messages()) n += m.find("rows lost") != std::string::npos;
    return n;
  };
  EXPECT_EQ(boxes(), 1);
  // The status prompt of a menu does not replace it.
  QStatusTipEvent tip("Normal Size");
  QApplication::sendEvent(frame.get(), &tip);
  EXPECT_TRUE(pane->isVisible());
  EXPECT_TRUE(pane->text().startsWith("Backup failed"));
  EXPECT_FALSE(frame->Panes()->LostPane()->styleSheet().isEmpty());
  // A click shows every failure, with the file, the reason and the rows lost, and the pane goes.
  const QStringList failures = frame->Panes()->UnseenFailures();
  EXPECT_GE(failures.size(), 3);
  QTest::mouseClick(pane, Qt::LeftButton);
  EXPECT_FALSE(pane->isVisible());
  EXPECT_EQ(user.Messages().back(), failures.join("\n\n").toStdString());
  EXPECT_NE(user.Messages().back().find("cannot create the folder"), std::string::npos);
  std::filesystem::remove(blocker);
}

TEST_F(MainWindowTest, ExitAsksOnlyWhenRowsWouldBeLost) {
  const auto close = [&] {
    QCloseEvent event;
    QApplication::sendEvent(frame.get(), &event);
    return event.isAccepted();
  };
  // Nothing in the table: no question.
  EXPECT_TRUE(close());
  EXPECT_TRUE(user.asked.empty());
  // Unsaved rows: Cancel keeps the window; No lets it close.
  LoadRows(5);
  user.answers = {Answer::Cancel, Answer::No};
  EXPECT_FALSE(close());
  EXPECT_TRUE(close());
  EXPECT_EQ(user.asked, (std::vector<Str>{Str::AskSaveData, Str::AskSaveData}));
  // Yes saves; a cancelled file dialog keeps the window open.
  user.answers = {Answer::Yes};
  EXPECT_FALSE(close());
  const std::string path = (ProgramFolder() / "exit-save.txt").string();
  user.answers = {Answer::Yes};
  user.saveFiles = {path};
  EXPECT_TRUE(close());
  EXPECT_TRUE(std::filesystem::exists(path));
  // Saved: no question, at Exit or at Start Capturing.
  user.asked.clear();
  EXPECT_TRUE(close());
  settings().workMode = WorkMode::None;
  settings().gatewayChosen = true;
  Trigger(CmdStartCapturing);
  EXPECT_TRUE(user.asked.empty());
  // A file just opened is saved too.
  LoadRows(0);
  user.openFiles = {path};
  Trigger(CmdOpen);
  EXPECT_EQ(log().RowCount(), 5u);
  EXPECT_TRUE(close());
  EXPECT_TRUE(user.asked.empty());
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tarv::app
