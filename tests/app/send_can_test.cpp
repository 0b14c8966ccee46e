// Send CAN Frame: the field rules, the sending list and its files, and what goes out.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/main_window_fixture.h"
#include "app/send_can.h"
#include "files/program_folder.h"

namespace tarv::app {
namespace {

using namespace std::chrono_literals;

class SendDialogTest : public MainWindowTest {
 protected:
  // Runs `body` in the Send CAN Frame dialog, while capturing from the simulator when `capture`
  // is set (the menu item is enabled only then; the rules need no capture).
  void InDialog(const std::function<void(SendCan&)>& body, bool capture = true) {
    if (capture && !sim_) StartSim(test::LoopbackSim());
    if (capture) {
      Trigger(CmdStartCapturing);
      ASSERT_TRUE(view->Capture().Capturing());
    }
    view->SetDialogRunner([&](QDialog& dialog) {
      auto& send = dynamic_cast<SendCan&>(dialog);
      body(send);
      send.reject();
      return dialog.result();
    });
    view->Send();
  }
  static QLineEdit* Type(SendCan& send, const char* id, const QString& text) {
    auto* edit = send.findChild<QLineEdit*>(id);
    edit->setText(text);
    emit edit->editingFinished();
    return edit;
  }
  static void Click(SendCan& send, const char* id) { send.findChild<QPushButton*>(id)->click(); }
};

// Each field keeps what its rule takes; the data field says why it did not, the numbers go back
// without a word.
TEST_F(SendDialogTest, FieldsKeepWhatTheirRulesTake) {
  const struct {
    const char* field;
    const char* typed;
    const char* shown;
    bool message;
  } cases[] = {
      {"1039", "11 22", "11 22 33 44 55 66 77 88", true},
      {"1039", "GG HH II JJ KK LL MM NN", "GG HH II JJ KK LL MM NN", false},
      {"1042", "101", "1", false},
      {"1042", "100", "100", false},
      {"1044", "0", "10", false},
      {"1044", "250", "250", false},
  };
  InDialog(
      [&](SendCan& send) {
        for (const auto& c : cases) {
          const std::size_t before = user.Messages().size();
          EXPECT_EQ(Type(send, c.field, c.typed)->text(), c.shown) << c.field << " " << c.typed;
          EXPECT_EQ(user.Messages().size(), before + (c.message ? 1 : 0)) << c.typed;
        }
        EXPECT_EQ(user.Messages().front().substr(0, 49),
                  "Please fill in again if the data format is wrong.");
      },
      false);
}

// What cannot go out as typed is refused with the reason, and nothing is sent.
TEST_F(SendDialogTest, EntriesThatCannotGoOutAreRefused) {
  const struct {
    const char* id;
    const char* length;
    const char* data;
    const char* why;
  } cases[] = {
      {"1", "8", "GG 22 33 44 55 66 77 88", "Data: \"GG\" is not a byte in hex (00 to FF)."},
      {"XYZ", "8", "01 02 03 04 05 06 07 08", "CAN ID: \"XYZ\" is not a hexadecimal identifier."},
      {"18FF50E5", "8", "01 02 03 04 05 06 07 08",
       "CAN ID: 18FF50E5 is above 7FF, the largest standard identifier."},
      // The field reads the same in both bases only from 0 to 8: "10" would have gone out as
      // length code A, "0C" as length 0.
      {"1", "10", "01 02 03 04 05 06 07 08",
       "Data Length: \"10\" is not a data length from 0 to 8."},
      {"1", "0C", "01 02 03 04 05 06 07 08",
       "Data Length: \"0C\" is not a data length from 0 to 8."},
      {"1", "", "01 02 03 04 05 06 07 08", "Data Length: \"\" is not a data length from 0 to 8."},
  };
  InDialog([&](SendCan& send) {
    for (const auto& c : cases) {
      Type(send, "1037", c.id);
      Type(send, "1038", c.length);
      Type(send, "1039", c.data);
      Click(send, "1046");
      EXPECT_EQ(user.Messages().back(), std::string("The frame was not sent.\n") + c.why);
      EXPECT_TRUE(send.findChild<QPushButton*>("1046")->isEnabled());
    }
  });
  EXPECT_EQ(sim_->FramesReceived(), 0u);
}

// Add three, delete the middle one, save, empty the list, and open the file again.
TEST_F(SendDialogTest, TheListIsEditedSavedAndOpened) {
  const std::string chg = (ProgramFolder() / "list.chg").string();
  InDialog(
      [&](SendCan& send) {
        QAbstractItemModelTester tester(send.findChild<QTableWidget*>("1048")->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        Type(send, "1042", "2");
        for (int i = 0; i < 3; ++i) Click(send, "1047");
        auto* list = send.findChild<QTableWidget*>("1048");
        EXPECT_EQ(list->rowCount(), 3);
        // One line a row, every text and title whole, titles plain when a row is selected.
        EXPECT_FALSE(list->wordWrap());
        EXPECT_FALSE(list->horizontalHeader()->highlightSections());
        for (int c = 0; c < list->columnCount(); ++c) {
          EXPECT_GT(list->columnWidth(c),
                    list->fontMetrics().horizontalAdvance(list->item(0, c)->text()));
          EXPECT_GT(list->columnWidth(c), list->horizontalHeader()->fontMetrics().horizontalAdvance(
                                              list->horizontalHeaderItem(c)->text()));
        }
        emit list->cellClicked(1, 0);
        Click(send, "1051");
        EXPECT_EQ(list->rowCount(), 2);
        EXPECT_EQ(list->item(1, 0)->text(), "1");  // renumbered
        EXPECT_EQ(send.SelectedIndex(), 1);
        user.saveFiles = {chg};
        Click(send, "1049");
        EXPECT_EQ(user.Messages().back(), "Successfully Saved!");
        emit list->cellClicked(0, 0);
        Click(send, "1051");
        Click(send, "1051");
        EXPECT_EQ(list->rowCount(), 0);
        user.openFiles = {chg};
        Click(send, "1050");
        ASSERT_EQ(list->rowCount(), 2);
        EXPECT_EQ(list->item(0, 8)->text(), "2");
      },
      false);
  std::filesystem::remove(chg);
}

// A frame at once, an extended one, and a list twice from the default button: the gateway gets
// each, in order.
TEST_F(SendDialogTest, FramesAndListsGoOut) {
  sim::SimOptions options = test::LoopbackSim();
  options.recordReceived = (ProgramFolder() / "send-dialog.txt").string();
  StartSim(options);
  InDialog([&](SendCan& send) {
    const auto sent = [&](std::uint64_t frames) {
      EXPECT_TRUE(WaitFor([&] { return sim_->FramesReceived() == frames; })) << frames;
      EXPECT_TRUE(WaitFor([&] { return send.findChild<QPushButton*>("1046")->isEnabled(); }));
    };
    Click(send, "1046");  // the default entry: standard data frame 1 with 11 .. 88
    sent(1);
    send.findChild<QComboBox*>("1035")->setCurrentText("Extended");
    Type(send, "1037", "18FF50E5");
    Click(send, "1046");
    sent(2);
    send.findChild<QComboBox*>("1035")->setCurrentText("Standard");
    Type(send, "1037", "00000001");
    Type(send, "1042", "2");
    for (int i = 0; i < 2; ++i) Click(send, "1047");
    Type(send, "1040", "2");
    Click(send, "1");
    sent(2 + 2 * 2 * 2);
  });
  view->StopCapture();
  std::ifstream in(options.recordReceived);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first.substr(first.find(' ') + 1), "1 S D 8 11 22 33 44 55 66 77 88");
  EXPECT_EQ(second.substr(second.find(' ') + 1), "18FF50E5 E D 8 11 22 33 44 55 66 77 88");
  std::filesystem::remove(options.recordReceived);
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
  OpenInDialog(std::string("\x07\0\0\0\0\0\0\0\x01"
                           "1",
                           10),
               [](SendCan&) {});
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
  for (const char* field :
       {"Normal", "00000001", "Data Frame", "Standard", "08", "11 22 33 44 55 66 77 88", "1"}) {
    bytes += static_cast<char>(std::strlen(field));
    bytes += field;
  }
  bytes += std::string(8, '\0');
  bytes +=
      "\x01"
      "1"
      "\x02"
      "10"
      "\x01"
      "1";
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
