// What the user types in the Find dialog is taken as meant: no completion in the search box, no
// rows from before a Reset.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/find_dlg.h"
#include "app/main_window_fixture.h"
#include "app/send_can.h"
#include "files/program_folder.h"

namespace tarv::app {
namespace {

using namespace std::chrono_literals;

void AddFrames(MonitorLog& log, std::uint32_t n, std::uint32_t id) {
  auto locked = log.Lock();
  for (std::uint32_t i = 0; i < n; ++i) {
    locked.AppendFrame(Direction::Receive, TimeStamp::Interval(i),
                       CanFrame{id, false, false, 8, {}});
  }
}

TEST_F(MainWindowTest, TheSearchBoxTakesWhatIsTypedAsItIs) {
  AddFrames(log(), 3, 0xD);
  view->RefreshTable();
  view->SetDialogRunner([&](QDialog& dialog) {
    auto& find = dynamic_cast<CFindDlg&>(dialog);
    auto* box = find.findChild<QComboBox*>("1006");
    // The suggestions stay in the list; typing one's first letters completes nothing.
    EXPECT_EQ(box->count(), 5);
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "D");
    EXPECT_EQ(box->currentText(), "D");
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "00 00");
    EXPECT_EQ(box->currentText(), "00 00");
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "D");
    find.findChild<QCheckBox*>("1007")->setChecked(true);
    find.findChild<QPushButton*>("1012")->click();
    EXPECT_TRUE(WaitFor([&] { return !find.Searching() && find.Results().size() == 3; }));
    find.reject();
    return dialog.result();
  });
  Trigger(CmdFindFrame);
  EXPECT_TRUE(std::find(user.Messages().begin(), user.Messages().end(),
                        "No matching content was found!") == user.Messages().end());
}

TEST_F(MainWindowTest, RowsFoundBeforeAResetNeverComeBack) {
  constexpr std::uint32_t kRows = 200000;
  log().SetLineLimit("1000000");
  AddFrames(log(), kRows, 0x100);
  view->RefreshTable();
  view->SetDialogRunner([&](QDialog& dialog) {
    auto& find = dynamic_cast<CFindDlg&>(dialog);
    find.findChild<QPushButton*>("1012")->click();  // every row matches "00 00 ..."
    // The worker finds rows and hands them over while this thread is busy; then Reset.
    std::this_thread::sleep_for(50ms);
    find.findChild<QPushButton*>("1018")->click();
    EXPECT_TRUE(WaitFor([&] { return !find.Searching(); }, 20000));
    QTest::qWait(50);
    const auto& rows = find.Results();
    // Only rows found after the Reset: a run that ends at the last row, without row 0.
    if (!rows.empty()) {
      EXPECT_NE(rows.front().number, "0");
      const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(rows.front().number));
      EXPECT_EQ(rows.size(), kRows - first);
      EXPECT_EQ(rows.back().number, std::to_string(kRows - 1));
    }
    find.reject();
    return dialog.result();
  });
  Trigger(CmdFindFrame);
}

}  // namespace
}  // namespace tarv::app
