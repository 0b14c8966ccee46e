// The Transactions dock: live against the simulator's diagnostic ECU and J1939 nodes, and on an
// opened capture file; a click selects a message's frames in the table.
#include <QAbstractItemModelTester>
#include <QApplication>

#include "app/main_window_fixture.h"
#include "app/transactions_view.h"
#include "files/capture_file.h"
#include "files/program_folder.h"

namespace tarv::app {
namespace {

QString Cell(TransactionsDock* dock, int row, int column) {
  QAbstractItemModel* model = dock->Table()->model();
  return model->data(model->index(row, column)).toString();
}

int FindRow(TransactionsDock* dock, const QString& prefix) {
  for (int row = 0; row < dock->Model()->rowCount(); ++row) {
    if (Cell(dock, row, TransactionsModel::kText).startsWith(prefix)) return row;
  }
  return -1;
}

TEST_F(MainWindowTest, TransactionsFollowACaptureOfDiagnosticsAndJ1939) {
  sim::SimOptions options = test::LoopbackSim();
  options.rate = 500;
  options.pattern = sim::PatternKind::Protocols;
  options.protocols = {true, true};
  StartSim(options);
  TransactionsDock* dock = frame->Transactions();
  QAbstractItemModelTester tester(dock->Model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  dock->show();
  Trigger(CmdStartCapturing);
  // The simulator's own tester reads the VIN within its first rounds; J1939 every second.
  ASSERT_TRUE(WaitFor(
      [&] {
        return FindRow(dock, "ReadDataByIdentifier F190 \"1HGCM82633A004352\"") >= 0 &&
               FindRow(dock, "DM1 SPN 110 FMI 0 OC 3") >= 0;
      },
      8000));
  const int vin = FindRow(dock, "ReadDataByIdentifier F190 \"1HGCM82633A004352\"");
  EXPECT_EQ(Cell(dock, vin, TransactionsModel::kProtocol), "UDS");
  EXPECT_EQ(Cell(dock, vin, TransactionsModel::kKind), "response");
  EXPECT_EQ(Cell(dock, vin, TransactionsModel::kCanId), "7E8");
  EXPECT_FALSE(Cell(dock, vin, TransactionsModel::kResponse).isEmpty());
  const int dm1 = FindRow(dock, "DM1 SPN 110 FMI 0 OC 3");
  EXPECT_EQ(Cell(dock, dm1, TransactionsModel::kService), "65226 (FECA)");
  EXPECT_EQ(Cell(dock, dm1, TransactionsModel::kSource), "00");

  view->StopCapture();
  dock->Refresh();
  for (int row = 0; row < dock->Model()->rowCount(); ++row) {
    // A message cut short by the end of the capture is the only error there may be.
    if (Cell(dock, row, TransactionsModel::kKind) == "error") {
      EXPECT_EQ(
          dock->Model()->data(dock->Model()->index(row, 0), Qt::ForegroundRole).value<QColor>(),
          QColor(Qt::red));
    }
  }

  // Clicking the VIN answer selects its frames: the first frame, the flow control and the two
  // consecutive frames.
  const QModelIndex line = dock->Model()->index(vin, TransactionsModel::kText);
  dock->Table()->setCurrentIndex(line);
  emit dock->Table()->clicked(line);
  const std::vector<int> selected = SelectedRows();
  ASSERT_EQ(selected.size(), 4u);
  for (const int row : selected) {
    const QString id =
        view->Model()->data(view->Model()->index(row, 3), Qt::DisplayRole).toString();
    EXPECT_TRUE(id.contains("7E8") || id.contains("7E0")) << id.toStdString();
  }

  // UDS only; then only what the display filter shows (7E8 and its answers only).
  dock->Protocol()->setCurrentText("UDS");
  for (int row = 0; row < dock->Model()->rowCount(); ++row) {
    ASSERT_EQ(Cell(dock, row, TransactionsModel::kProtocol), "UDS");
  }
  FilterError error;
  dock->SetDisplayFilter(*DisplayFilter::Parse("7E8", DirectionChoice::All, error));
  ASSERT_GT(dock->Model()->rowCount(), 0);
  for (int row = 0; row < dock->Model()->rowCount(); ++row) {
    ASSERT_EQ(Cell(dock, row, TransactionsModel::kCanId), "7E8");
  }
}

TEST_F(MainWindowTest, TransactionsShowAnOpenedFile) {
  MonitorLog rows;
  {
    auto locked = rows.Lock();
    const auto add = [&](std::uint64_t ms, std::uint32_t id, std::array<std::uint8_t, 8> data) {
      locked.AppendFrame(Direction::Receive, TimeStamp::Interval(ms),
                         CanFrame{id, id > 0x7FF, false, 8, data});
    };
    add(0, 0x7DF, {0x02, 0x01, 0x0C});
    add(12, 0x7E8, {0x04, 0x41, 0x0C, 0x1A, 0xF9});
    add(20, 0x7E8, {0x21, 0x01});  // a consecutive frame without a first frame
    add(30, 0x18FEEE00, {0x82, 0xFF});
  }
  const std::string path = (ProgramFolder() / "transactions-open.txt").string();
  ASSERT_TRUE(WriteActiveRows(rows, path, "127.0.0.1").ok);
  TransactionsDock* dock = frame->Transactions();
  dock->show();
  user.openFiles = {path};
  Trigger(CmdOpen);
  ASSERT_TRUE(WaitFor([&] { return dock->Model()->rowCount() == 4; }));
  EXPECT_EQ(Cell(dock, 0, TransactionsModel::kText), "Current data: Engine speed");
  EXPECT_EQ(Cell(dock, 1, TransactionsModel::kText), "Engine speed 1726.25 rpm");
  EXPECT_EQ(Cell(dock, 1, TransactionsModel::kResponse), "12.0");
  EXPECT_EQ(Cell(dock, 1, TransactionsModel::kTime), "0.012");
  EXPECT_EQ(Cell(dock, 2, TransactionsModel::kKind), "error");
  EXPECT_EQ(Cell(dock, 3, TransactionsModel::kProtocol), "J1939");
  EXPECT_EQ(dock->Summary()->text(), "4 messages, 1 error.");
  dock->ErrorsOnly()->setChecked(true);
  EXPECT_EQ(dock->Model()->rowCount(), 1);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tarv::app
