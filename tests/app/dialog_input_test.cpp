// What the user types and opens in the dialogs is taken as meant: no completion in the search
// box, no rows from before a Reset, sending lists that read exactly or leave things as they were.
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
    locked.AppendFrame(Direction::Receive, TimeStamp::Interval(i), CanFrame{id, false, false, 8, {}});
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

class SendingListOpen : public MainWindowTest {
 protected:
  // Opens `bytes` as a .chg file in the Send dialog; the header the next save writes.
  void OpenInDialog(const std::string& bytes, const std::function<void(SendCan&)>& check) {
    const auto path = ProgramFolder() / "open-test.chg";
    std::ofstream(path, std::ios::binary) << bytes;
    sim::SimOptions options = test::LoopbackSim();
    StartSim(options);
    Trigger(CmdStartCapturing);
    view->SetDialogRunner([&](QDialog& dialog) {
      auto& send = dynamic_cast<SendCan&>(dialog);
      user.openFiles = {path.string()};
      send.findChild<QPushButton*>("1050")->click();
      check(send);
      send.reject();
      return dialog.result();
    });
    Trigger(CmdSend);
    std::filesystem::remove(path);
  }
  std::string SavedHeader() {
    const auto path = ProgramFolder() / "saved-test.chg";
    std::string header;
    view->SetDialogRunner([&](QDialog& dialog) {
      user.saveFiles = {path.string()};
      dialog.findChild<QPushButton*>("1049")->click();
      std::ifstream in(path, std::ios::binary);
      header.resize(4);
      in.read(header.data(), 4);
      dynamic_cast<SendCan&>(dialog).reject();
      return dialog.result();
    });
    Trigger(CmdSend);
    std::filesystem::remove(path);
    return header;
  }
};

TEST_F(SendingListOpen, AFileTooShortForItsHeaderKeepsTheHeader) {
  // A list with header 7 first, then files that hold no header: 7 stays.
  OpenInDialog(std::string("\x07\0\0\0\0\0\0\0\x01" "1", 10), [](SendCan&) {});
  EXPECT_EQ(SavedHeader(), std::string("\x07\0\0\0", 4));
  for (const std::string& bytes : {std::string(), std::string("\x09\0", 2)}) {
    OpenInDialog(bytes, [](SendCan&) {});
    EXPECT_EQ(SavedHeader(), std::string("\x07\0\0\0", 4)) << bytes.size();
  }
}

TEST_F(SendingListOpen, AFolderIsNotReadAndSaysWhy) {
  const auto folder = ProgramFolder() / "a-folder.chg";
  std::filesystem::create_directories(folder);
  sim::SimOptions options = test::LoopbackSim();
  StartSim(options);
  Trigger(CmdStartCapturing);
  view->SetDialogRunner([&](QDialog& dialog) {
    auto* list = dialog.findChild<QTableWidget*>("1048");
    dialog.findChild<QPushButton*>("1047")->click();  // one entry of our own
    user.openFiles = {folder.string()};
    dialog.findChild<QPushButton*>("1050")->click();
    EXPECT_EQ(list->rowCount(), 1);  // kept
    EXPECT_NE(user.Messages().back().find(folder.string()), std::string::npos);
    EXPECT_NE(user.Messages().back().find("Is a directory"), std::string::npos);
    dynamic_cast<SendCan&>(dialog).reject();
    return dialog.result();
  });
  Trigger(CmdSend);
}

TEST_F(SendingListOpen, Utf16NamesReadExactly) {
  // One entry whose name is UTF-16 "Größe €𝄞" (a pair of surrogates at the end).
  const std::u16string name = u"Gr\u00F6\u00DFe \u20AC\U0001D11E";
  std::string bytes("\x64\0\0\0\x01\0\0\0", 8);
  bytes += "\xFF\xFE\xFF";
  bytes += static_cast<char>(name.size());
  for (char16_t unit : name) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  for (const char* field : {"Normal", "00000001", "Data Frame", "Standard", "08",
                            "11 22 33 44 55 66 77 88", "1"}) {
    bytes += static_cast<char>(std::strlen(field));
    bytes += field;
  }
  bytes += std::string(8, '\0');
  bytes += "\x01" "1" "\x02" "10" "\x01" "1";
  OpenInDialog(bytes, [&](SendCan& send) {
    auto* list = send.findChild<QTableWidget*>("1048");
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->item(0, 1)->text(), QString::fromStdU16String(name));
  });
}

TEST_F(MainWindowTest, TheDataMessageLeavesTheListFreeForTheSender) {
  sim::SimOptions options = test::LoopbackSim();
  StartSim(options);
  Trigger(CmdStartCapturing);
  view->SetDialogRunner([&](QDialog& dialog) {
    auto& send = dynamic_cast<SendCan&>(dialog);
    bool lockFree = false;
    user.onShow = [&](const std::string&) {
      // Another thread reads the list while the box is open; a held lock would keep it waiting.
      auto reader = std::async(std::launch::async, [&] { return send.State().ListSize(); });
      lockFree = reader.wait_for(2s) == std::future_status::ready;
    };
    auto* data = send.findChild<QLineEdit*>("1039");
    data->setText("11 22");
    emit data->editingFinished();
    user.onShow = nullptr;
    EXPECT_TRUE(lockFree);
    send.reject();
    return dialog.result();
  });
  Trigger(CmdSend);
}

}  // namespace
}  // namespace tarv::app
