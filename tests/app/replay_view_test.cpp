// File -> Replay...: only while capturing; a log chosen, filtered and played to the gateway,
// paused, stepped and stopped from the dialog, each frame sent a row of the table.
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "app/replay_dlg.h"
#include "files/program_folder.h"
#include "main_window_fixture.h"

namespace tarv::app {
namespace {

// Drives the replay dialog through its real buttons and fields, with the simulator standing in as
// the gateway. Each test writes a small log into the program folder, starts the simulator and then
// capturing, and only then triggers the menu action. The dialog's labels and enabled buttons show
// what the replay reports, while the simulator's frame count shows what really arrived. Widgets
// are found by object name, so renaming one in the dialog breaks the lookups here.
class ReplayViewTest : public MainWindowTest {
 protected:
  // Runs `body` in File -> Replay...'s dialog, then closes it.
  void InDialog(const std::function<void(ReplayDlg&)>& body) {
    // The runner must be in place before the action is triggered, since it is what receives the
    // dialog.
    view->SetDialogRunner([&](QDialog& dialog) {
      auto& replay = dynamic_cast<ReplayDlg&>(dialog);
      // A failed ASSERT inside `body` returns from `body` alone, so the dialog is still rejected
      // and the test goes on after InDialog.
      body(replay);
      replay.reject();
      return 0;
    });
    frame->findChild<QAction*>("replay")->trigger();
  }
  static void Click(ReplayDlg& d, const char* id) { d.findChild<QPushButton*>(id)->click(); }
  static bool Enabled(ReplayDlg& d, const char* id) {
    return d.findChild<QPushButton*>(id)->isEnabled();
  }
  static QString Text(ReplayDlg& d, const char* id) { return d.findChild<QLabel*>(id)->text(); }
  std::string WriteLog(const std::string& name, const std::string& text) {
    const std::string path = (ProgramFolder() / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the log is
    // complete before its path is returned.
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(ReplayViewTest, PlaysTheReceivedFramesTheFilterPassesWhileCapturing) {
  const std::string path = WriteLog("replay-view.log",
                                    "(1700000000.000000) can0 7DF#0201\n"
                                    "(1700000000.010000) can0 7E8#0341 T\n"
                                    "(1700000000.020000) can0 7E8#0441\n"
                                    "(1700000000.030000) can0 123#55\n");
  EXPECT_FALSE(frame->findChild<QAction*>("replay")->isEnabled());
  StartSim(test::LoopbackSim());
  Trigger(CmdStartCapturing);
  ASSERT_TRUE(view->Capture().Capturing());
  ASSERT_TRUE(frame->findChild<QAction*>("replay")->isEnabled());
  InDialog([&](ReplayDlg& d) {
    EXPECT_FALSE(Enabled(d, "start"));  // no log yet
    user.openFiles = {path};
    Click(d, "browse");
    // The frame marked T is the one left out; 7DF, 7E8 and 123 remain, from 0.000 to 0.030 s.
    EXPECT_EQ(Text(d, "summary"),
              "3 frames of 3 identifiers over 0.030 s; 1 left out by the filter");
    auto* filter = d.findChild<QLineEdit*>("filter");
    filter->setText("7E0-7EF, 7DF");
    // setText does not emit editingFinished, so the signal is raised by hand.
    emit filter->editingFinished();
    // 123 now drops out too, and the last frame passed is 7E8 at 0.020 s.
    EXPECT_EQ(Text(d, "summary"),
              "2 frames of 2 identifiers over 0.020 s; 2 left out by the filter");
    filter->setText("7G");
    emit filter->editingFinished();
    EXPECT_TRUE(Text(d, "summary").startsWith("Cannot read the filter term \"7G\""));
    EXPECT_FALSE(Enabled(d, "start"));
    filter->clear();
    // No editingFinished follows the clear, so this change must also pick up the emptied filter to
    // reach four frames.
    d.findChild<QComboBox*>("direction")->setCurrentIndex(2);  // all frames
    EXPECT_TRUE(Text(d, "summary").startsWith("4 frames of 3 identifiers"));

    d.findChild<QDoubleSpinBox*>("speed")->setValue(2);
    Click(d, "start");
    EXPECT_FALSE(Enabled(d, "start"));
    EXPECT_TRUE(Enabled(d, "stop"));
    // Start being enabled again marks the end of playback.
    ASSERT_TRUE(WaitFor([&] { return Enabled(d, "start"); }));
    EXPECT_TRUE(Text(d, "progress").startsWith("Frame 4 of 4, 0.030 s of 0.030 s, loop 1 of 1; 4"))
        << Text(d, "progress").toStdString();
  });
  EXPECT_TRUE(WaitFor([&] { return sim_->FramesReceived() == 4; }));
  EXPECT_TRUE(WaitFor([&] { return log().RowCount() == 4; }));
  std::string direction;
  log().RowText(3, Column::Direction, direction);
  EXPECT_EQ(direction, "Send");
}

TEST_F(ReplayViewTest, PauseStepResumeAndStop) {
  std::string text;
  for (int i = 0; i < 300; ++i) {  // 10 ms apart
    // For example, i = 123 gives (1001.230000) with data 7B; the data byte wraps to 00 at i = 256.
    text += QString::asprintf("(%d.%06d) can0 100#%02X\n", 1000 + i / 100, i % 100 * 10000, i % 256)
                .toStdString();
  }
  const std::string path = WriteLog("replay-steps.log", text);
  StartSim(test::LoopbackSim());
  Trigger(CmdStartCapturing);
  ASSERT_TRUE(view->Capture().Capturing());
  InDialog([&](ReplayDlg& d) {
    ASSERT_TRUE(d.Load(QString::fromStdString(path)));
    EXPECT_FALSE(Enabled(d, "step"));
    Click(d, "start");
    Click(d, "pause");
    EXPECT_EQ(d.findChild<QPushButton*>("pause")->text(), "&Resume");
    ASSERT_TRUE(Enabled(d, "step"));
    // Lets frames already on their way arrive before the count is taken as the baseline.
    QTest::qWait(100);
    const std::uint64_t paused = sim_->FramesReceived();
    QTest::qWait(100);
    EXPECT_EQ(sim_->FramesReceived(), paused);
    Click(d, "step");
    EXPECT_TRUE(WaitFor([&] { return sim_->FramesReceived() == paused + 1; }));
    Click(d, "pause");  // resumes
    EXPECT_FALSE(Enabled(d, "step"));
    Click(d, "stop");
    ASSERT_TRUE(WaitFor([&] { return Enabled(d, "start"); }));
    // The whole log spans 2.99 s, so a count below 300 shows that Stop cut it short.
    EXPECT_LT(sim_->FramesReceived(), 300u);
  });
}

}  // namespace
}  // namespace tarv::app
