// The filter bar on the monitor table: the table, its navigation, Find, Save, the status bar
// and the Frames by ID view keep to the rows the filter shows.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/by_id_view.h"
#include "app/status_panes.h"
#include "files/program_folder.h"
#include "main_window_fixture.h"

namespace tarv::app {
namespace {

class DisplayFilterView : public MainWindowTest {
 protected:
  // Rows 0, 1, 2, ... carry identifiers 0, 1, 2, 3, 0, 1, ...
  void AppendRows(std::uint32_t from, std::uint32_t to) {
    {
      auto locked = log().Lock();
      for (std::uint32_t i = from; i < to; ++i) {
        locked.AppendFrame(Direction::Receive, TimeStamp::Interval(i),
                           CanFrame{i % 4, false, false, 8, {}});
      }
    }
    view->RefreshTable();
  }
  QString Cell(int row) {
    return view->Model()->data(view->Model()->index(row, 0), Qt::DisplayRole).toString();
  }
  void JumpTo(const char* number) {
    view->SetDialogRunner([&](QDialog& dialog) {
      dialog.findChild<QLineEdit*>("1037")->setText(number);
      dialog.findChild<QPushButton*>("1")->click();
      return dialog.result();
    });
    Trigger(CmdSpecifiedFrame);
  }
};

TEST_F(DisplayFilterView, TheTableNavigationAndStatusBarShowTheFilteredRows) {
  AppendRows(0, 40);
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() == 40; }));
  view->Filters()->SetText("2");
  ASSERT_EQ(view->Model()->rowCount(), 10);
  EXPECT_EQ(Cell(0), "2");
  EXPECT_EQ(Cell(9), "38");
  EXPECT_EQ(frame->findChild<QLabel*>("rowsPane")->text(), "Rows: 10 of 40");
  // Rows the table has not taken yet count in neither number: both are of the table's moment.
  {
    auto locked = log().Lock();
    locked.AppendFrame(Direction::Receive, TimeStamp::Interval(40),
                       CanFrame{0, false, false, 8, {}});
  }
  frame->Panes()->Update();
  EXPECT_EQ(frame->findChild<QLabel*>("rowsPane")->text(), "Rows: 10 of 40");

  AppendRows(41, 44);  // the shown rows grow as rows arrive
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() == 11; }));
  EXPECT_EQ(Cell(10), "42");

  Trigger(CmdFirstFrame);
  Trigger(CmdNextFrame);
  EXPECT_EQ(SelectedRows(), std::vector<int>{1});
  const struct {
    const char* number;
    int row;
  } jumps[] = {{"6", 1}, {"7", 2}, {"43", 10}, {"0", 0}};  // hidden: the next shown row
  for (const auto& j : jumps) {
    JumpTo(j.number);
    EXPECT_EQ(SelectedRows(), std::vector<int>{j.row}) << j.number;
  }

  // Text that does not parse says why in red and keeps the filter.
  view->Filters()->SetText("2, 7G0");
  EXPECT_TRUE(view->Filters()->ErrorLabel()->isVisibleTo(view->Filters()));
  EXPECT_EQ(view->Filters()->ErrorLabel()->text(),
            "Cannot read the filter term \"7G0\" at character 4: \"G\" is not a hex digit.");
  EXPECT_EQ(view->Model()->rowCount(), 11);
  // However long the message, the window keeps its width: the bar cuts the message and its
  // tooltip holds it whole.
  const int width = frame->width();
  view->Filters()->SetText("2, 7" + QString(300, 'G'));
  QApplication::processEvents();
  EXPECT_EQ(frame->width(), width);
  EXPECT_LE(frame->minimumSizeHint().width(), 1280);
  EXPECT_EQ(view->Filters()->ErrorLabel()->toolTip(), view->Filters()->ErrorLabel()->text());
  view->Filters()->DirectionBox()->setCurrentIndex(2);  // sent: none
  EXPECT_EQ(view->Model()->rowCount(), 0);
  view->Filters()->DirectionBox()->setCurrentIndex(0);
  view->Filters()->SetText("");
  EXPECT_EQ(view->Model()->rowCount(), 44);
  EXPECT_EQ(frame->findChild<QLabel*>("rowsPane")->text(), "Rows: 44");

  view->Filters()->SetText("1-2");
  Trigger(CmdReset);
  EXPECT_EQ(view->Model()->rowCount(), 0);
  AppendRows(0, 4);
  EXPECT_TRUE(WaitFor([&] { return view->Model()->rowCount() == 2; }));
}

// A row's menu acts on the row under the mouse when it opened, and the table does not follow
// new rows while the menu is open.
TEST_F(DisplayFilterView, ARowsMenuKeepsItsRowWhileRowsArrive) {
  frame->show();
  AppendRows(0, 400);
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() == 400; }));
  QScrollBar* bar = view->Table()->verticalScrollBar();
  ASSERT_EQ(bar->value(), bar->maximum());  // following the newest rows
  const int row = view->Table()->rowAt(5);
  ASSERT_GE(row, 0);
  int scrolledTo = -1;
  QTimer::singleShot(0, [&] {
    auto* menu = view->findChild<QMenu*>();
    if (menu == nullptr) return;
    const int before = bar->value();
    AppendRows(400, 800);
    QApplication::processEvents();
    scrolledTo = bar->value() - before;
    menu->setActiveAction(menu->actions().at(0));  // Show only this ID
    QTest::keyClick(menu, Qt::Key_Return);
  });
  emit view->Table()->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(scrolledTo, 0);
  EXPECT_EQ(view->Filters()->Filter().Text(), std::to_string(row % 4));
}

TEST_F(DisplayFilterView, FindAndSaveKeepToTheShownRowsWhenAsked) {
  AppendRows(0, 20);
  view->Filters()->SetText("!1-3");  // rows 0, 4, 8, 12, 16
  ASSERT_EQ(view->Model()->rowCount(), 5);

  const std::string path = (ProgramFolder() / "shown-rows.txt").string();
  std::string asked;
  view->SetDialogRunner([&](QDialog& dialog) {
    auto& box = dynamic_cast<QMessageBox&>(dialog);
    asked = box.text().toStdString();
    EXPECT_EQ(box.defaultButton()->text(), "All Rows");
    for (QAbstractButton* b : box.buttons()) {
      if (b->text() == "Shown Rows") b->click();
    }
    return 0;
  });
  user.saveFiles = {path};
  Trigger(CmdSave);
  EXPECT_EQ(asked,
            "The display filter shows 5 of 20 rows. Write all rows, or only the rows shown?");
  std::ifstream file(path);
  std::vector<std::string> numbers;
  for (std::string line; std::getline(file, line);)
    numbers.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(numbers, (std::vector<std::string>{"IP", "No.", "0", "4", "8", "12", "16"}));
  EXPECT_TRUE(view->UnsavedRows());  // the rows left out were not saved

  // Find looks at the shown rows only: every row has eight zero bytes.
  std::size_t found = 0;
  view->SetDialogRunner([&](QDialog& dialog) {
    auto& find = dynamic_cast<CFindDlg&>(dialog);
    find.findChild<QPushButton*>("1012")->click();
    // The rows reach the list as queued calls, after the search may already have ended.
    WaitFor([&] { return !find.Searching() && find.Results().size() >= 5; });
    QCoreApplication::processEvents();
    found = find.Results().size();
    return 0;
  });
  Trigger(CmdFindFrame);
  EXPECT_EQ(found, 5u);
}

TEST_F(DisplayFilterView, FramesByIdHidesWhatTheFilterHidesUntilToldNot) {
  Traffic& traffic = session().LiveTraffic();
  for (std::uint32_t id : {0x100u, 0x200u, 0x18FF0001u}) {
    traffic.Add(FrameRecord{CanFrame{id, id > 0x7FF, false, 1, {}}, Direction::Receive,
                            ReceiveClockNs(), std::nullopt, std::nullopt});
  }
  FramesByIdDock* dock = frame->ById();
  dock->show();
  dock->Refresh();
  view->Filters()->SetText("18FF0000:1FFFF00, 100");
  EXPECT_EQ(dock->Filter()->rowCount(), 2);
  dock->FollowFilter()->setChecked(false);
  EXPECT_EQ(dock->Filter()->rowCount(), 3);
  dock->FollowFilter()->setChecked(true);
  view->Filters()->DirectionBox()->setCurrentIndex(2);  // sent: none of them
  EXPECT_EQ(dock->Filter()->rowCount(), 0);
}

}  // namespace
}  // namespace tarv::app
