// File -> Import... and Export...: a candump log fills the table as Open does, and goes out
// again in each format, all rows or the rows a filter shows.
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <fstream>
#include <sstream>

#include "files/program_folder.h"
#include "main_window_fixture.h"

namespace tarv::app {
namespace {

const std::string kLog =
    "(1797300000.125000) can0 123#1122\n"
    "(1797300000.250123) can0 7FF# T\n"
    "(4.000000) can0 20000080#0000000000000000\n"
    "(1797300001.000000) can0 18FF50E5#R\n";

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(MainWindowTest, ImportFillsTheTableAndExportWritesEachFormat) {
  const std::string in = (ProgramFolder() / "import.log").string();
  std::ofstream(in) << kLog;
  user.openFiles = {in};
  frame->findChild<QAction*>("import")->trigger();
  ASSERT_TRUE(WaitFor([&] { return view->Model()->rowCount() == 3; }));
  const auto cell = [&](int row, Column c) {
    return view->Model()
        ->data(view->Model()->index(row, static_cast<int>(c)), Qt::DisplayRole)
        .toString();
  };
  EXPECT_EQ(cell(0, Column::TimeStamp), "0");  // the reference row, as a capture's first
  EXPECT_EQ(cell(1, Column::Direction), "Send");
  EXPECT_EQ(cell(1, Column::TimeStamp), "0.125");
  EXPECT_EQ(cell(2, Column::CanId), "18FF50E5");
  EXPECT_EQ(cell(2, Column::Format), "Remote Frame");
  EXPECT_EQ(frame->findChild<QLabel*>("messagePane")->text().toStdString(),
            "Imported 3 frames from import.log; skipped 1 error frames.");
  EXPECT_EQ(user.caption, "Tarv - import");

  // Out again with the file's own times, to the microsecond the table does not show.
  const std::string out = (ProgramFolder() / "export.log").string();
  user.saveFiles = {out};
  frame->findChild<QAction*>("export")->trigger();
  EXPECT_EQ(FileText(out),
            "(1797300000.125000) tarv0 123#1122\n"
            "(1797300000.250123) tarv0 7FF# T\n"
            "(1797300001.000000) tarv0 18FF50E5#R\n");

  // With a filter on, the rows shown when asked.
  view->Filters()->SetText("!7FF");
  view->SetDialogRunner([](QDialog& dialog) {
    for (QAbstractButton* b : dynamic_cast<QMessageBox&>(dialog).buttons()) {
      if (b->text() == "Shown Rows") b->click();
    }
    return 0;
  });
  const std::string asc = (ProgramFolder() / "export.asc").string();
  user.saveFiles = {asc};
  frame->findChild<QAction*>("export")->trigger();
  const std::string text = FileText(asc);
  EXPECT_TRUE(text.starts_with("date ")) << text;
  EXPECT_NE(text.find("0.875000 1  18FF50E5x       Rx   r 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("7FF"), std::string::npos) << text;

  // A file that cannot be written says so, and which.
  user.saveFiles = {"/nonexistent-folder/x.pcapng"};
  frame->findChild<QAction*>("export")->trigger();
  ASSERT_FALSE(user.Messages().empty());
  EXPECT_NE(user.Messages().back().find("/nonexistent-folder/x.pcapng"), std::string::npos);
}

}  // namespace
}  // namespace tarv::app
