#include "app/texts.h"
#include "app/send_can.h"

#include <QFormLayout>
#include <algorithm>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "core/text_rules.h"
#include "files/capture_commands.h"
#include "resources/string_table.h"
#include "send/send_arguments.h"
#include "send/sending_list_file.h"

namespace tarv::app {
namespace {

// "01 02 03 04 05 06 07 08": spaces exactly at every third of the first 23 characters.
bool DataTextAccepted(const std::string& text) {
  if (text.size() < 23) return false;
  for (std::size_t i = 0; i < 23; ++i) {
    if ((text[i] == ' ') != (i % 3 == 2)) return false;
  }
  return true;
}

constexpr Str kListTitles[13] = {
    Str::TitleNumber,      Str::ListName,         Str::ListSendingFormat, Str::TitleCanId,
    Str::ListFrameFormat,  Str::ListFrameType,    Str::TitleDataLength,   Str::TitleData,
    Str::ListFrameCount,   Str::ListIdIncrements, Str::ListDataIncrements, Str::ListSendingTimes,
    Str::ListInterval};
constexpr int kListWidths[13] = {60, 80, 110, 90, 90, 105, 100, 200, 115, 120, 100, 90, 120};

}  // namespace

SendCan::SendCan(Session& session, QWidget* parent)
    : QDialog(parent), user_(session.User()), listFileHeader_(session.ListFileHeader()) {
  setObjectName("158");
  setWindowTitle("Send CAN Frame");
  transmitter_ = session.MakeTransmitter(state_, [this](SendingEnd end) {
    QMetaObject::invokeMethod(this, [this, end] { SendingEnded(end); }, Qt::QueuedConnection);
  });
  FrameRow& entry = state_->singleEntry;

  auto combo = [this](const char* id, QStringList items, const QString& current,
                      std::string FrameRow::*member) {
    auto* box = new QComboBox(this);
    box->setObjectName(id);
    items.sort();
    box->addItems(items);
    box->setCurrentText(current);
    connect(box, &QComboBox::currentTextChanged, this, [this, member](const QString& text) {
      std::lock_guard lock(state_->listMutex);
      state_->singleEntry.*member = text.toStdString();
    });
    return box;
  };
  auto* format = combo("1034", {Text(Str::SendFormatNormal)}, Text(Str::SendFormatNormal), &FrameRow::sendFormat);
  auto* idType = combo("1035", {Text(Str::Extended), Text(Str::Standard)}, Text(Str::Standard), &FrameRow::idType);
  auto* frameFormat = combo("1036", {Text(Str::DataFrame), Text(Str::RemoteFrame)}, Text(Str::DataFrame), &FrameRow::frameFormat);
  auto* canId = Edit("1037", QString::fromStdString(entry.canId));
  auto* length = Edit("1038", QString::fromStdString(entry.dataLength));
  data_ = Edit("1039", QString::fromStdString(entry.data));
  auto* idUp = new QCheckBox("CAN ID increments by one each sent.", this);
  idUp->setObjectName("1001");
  auto* dataUp = new QCheckBox("Data increments by one each sent.", this);
  dataUp->setObjectName("1041");
  auto* frames = Edit("1042", QString::fromStdString(entry.frameCount));
  auto* times = Edit("1043", QString::fromStdString(entry.sendTimes));
  auto* interval = Edit("1044", QString::fromStdString(entry.timeText));
  auto* name = Edit("1045", "");
  listTimes_ = Edit("1040", QString::fromStdString(state_->listSendingTimes));
  auto text = [this](QLineEdit* edit, std::string FrameRow::*member) {
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, member] {
      std::lock_guard lock(state_->listMutex);
      state_->singleEntry.*member = edit->text().toStdString();
    });
  };
  text(canId, &FrameRow::canId);
  text(length, &FrameRow::dataLength);
  text(times, &FrameRow::sendTimes);
  text(name, &FrameRow::name);
  connect(data_, &QLineEdit::editingFinished, this, &SendCan::CommitData);
  connect(frames, &QLineEdit::editingFinished, this,
          [this, frames] { CommitNumber(frames, &FrameRow::frameCount, 1, 100); });
  connect(interval, &QLineEdit::editingFinished, this,
          [this, interval] { CommitNumber(interval, &FrameRow::timeText, 1, INT64_MAX); });
  connect(listTimes_, &QLineEdit::editingFinished, this, [this] {
    std::lock_guard lock(state_->listMutex);
    state_->listSendingTimes = listTimes_->text().toStdString();
    state_->singleEntry.spare = state_->listSendingTimes;
  });
  connect(idUp, &QCheckBox::clicked, this, [this](bool on) {
    std::lock_guard lock(state_->listMutex);
    state_->singleEntry.idIncrements = on ? 1 : 0;
  });
  connect(dataUp, &QCheckBox::clicked, this, [this](bool on) {
    std::lock_guard lock(state_->listMutex);
    state_->singleEntry.dataIncrements = on ? 1 : 0;
  });

  sendOne_ = new QPushButton("Send", this);
  sendOne_->setObjectName("1046");
  sendOne_->setAutoDefault(false);
  auto* add = new QPushButton("Add to Sending List", this);
  add->setObjectName("1047");
  add->setAutoDefault(false);
  auto* open = new QPushButton("Open", this);
  open->setObjectName("1050");
  open->setAutoDefault(false);
  auto* save = new QPushButton("Save", this);
  save->setObjectName("1049");
  save->setAutoDefault(false);
  auto* remove = new QPushButton("Delete", this);
  remove->setObjectName("1051");
  remove->setAutoDefault(false);
  sendList_ = new QPushButton("Send", this);
  sendList_->setObjectName("1");
  sendList_->setDefault(true);
  stop_ = new QPushButton("Stop", this);
  stop_->setObjectName("1002");
  stop_->setAutoDefault(false);
  stop_->setEnabled(false);

  list_ = new QTableWidget(0, 13, this);
  list_->setObjectName("1048");
  QStringList headers;
  for (Str id : kListTitles) headers << Text(id);
  list_->setHorizontalHeaderLabels(headers);
  // One line a row, and every title whole; a selected row leaves the titles as they are.
  list_->setWordWrap(false);
  list_->horizontalHeader()->setHighlightSections(false);
  const QFontMetrics titles(list_->horizontalHeader()->font());
  for (int c = 0; c < 13; ++c) {
    list_->setColumnWidth(c, std::max(kListWidths[c], titles.horizontalAdvance(headers[c]) + 24));
  }
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionsMovable(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setMinimumHeight(160);

  auto* single = new QGroupBox("Send Single Frame", this);
  auto* grid = new QGridLayout(single);
  grid->addWidget(new QLabel("Sending Format :", this), 0, 0);
  grid->addWidget(format, 0, 1);
  grid->addWidget(new QLabel("ID Type :", this), 0, 2);
  grid->addWidget(idType, 0, 3);
  grid->addWidget(new QLabel("Frame Format :", this), 0, 4);
  grid->addWidget(frameFormat, 0, 5);
  grid->addWidget(new QLabel("CAN ID : 0x", this), 1, 0);
  grid->addWidget(canId, 1, 1);
  grid->addWidget(new QLabel("Data Length : 0x", this), 1, 2);
  grid->addWidget(length, 1, 3);
  grid->addWidget(new QLabel("Data :", this), 1, 4);
  grid->addWidget(data_, 1, 5);
  grid->addWidget(idUp, 2, 0, 1, 3);
  grid->addWidget(dataUp, 2, 3, 1, 3);
  grid->addWidget(new QLabel("Frame Numbers :", this), 3, 0);
  grid->addWidget(frames, 3, 1);
  grid->addWidget(new QLabel("(1～100)", this), 3, 2);
  grid->addWidget(new QLabel("Sending Times :", this), 3, 3);
  grid->addWidget(times, 3, 4);
  grid->addWidget(new QLabel("Interval Time :", this), 4, 0);
  grid->addWidget(interval, 4, 1);
  grid->addWidget(new QLabel("(Minimum: 1ms)", this), 4, 2);
  grid->addWidget(new QLabel("Name (optional) :", this), 4, 3);
  grid->addWidget(name, 4, 4);
  auto* singleButtons = new QHBoxLayout;
  singleButtons->addStretch();
  singleButtons->addWidget(sendOne_);
  singleButtons->addWidget(add);
  grid->addLayout(singleButtons, 5, 0, 1, 6);

  auto* listBox = new QGroupBox("Sending List", this);
  auto* listLayout = new QVBoxLayout(listBox);
  auto* fileButtons = new QHBoxLayout;
  fileButtons->addWidget(open);
  fileButtons->addWidget(save);
  fileButtons->addWidget(remove);
  fileButtons->addStretch();
  listLayout->addLayout(fileButtons);
  listLayout->addWidget(list_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel("List-sending Times :", this));
  bottom->addWidget(listTimes_);
  bottom->addStretch();
  bottom->addWidget(sendList_);
  bottom->addWidget(stop_);
  listLayout->addLayout(bottom);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(single);
  layout->addWidget(listBox, 1);

  connect(sendOne_, &QPushButton::clicked, this, [this] { Start(false); });
  connect(sendList_, &QPushButton::clicked, this, [this] { Start(true); });
  connect(stop_, &QPushButton::clicked, this, [this] { transmitter_->RequestStop(); });
  connect(add, &QPushButton::clicked, this, [this] {
    {
      std::lock_guard lock(state_->listMutex);
      state_->sendingList.push_back(state_->singleEntry);
    }
    Rebuild();
  });
  connect(remove, &QPushButton::clicked, this, &SendCan::Delete);
  connect(list_, &QTableWidget::cellDoubleClicked, this, &SendCan::Delete);
  connect(list_, &QTableWidget::cellClicked, this, [this](int row) {
    if (row >= 0) selected_ = row;
  });
  connect(save, &QPushButton::clicked, this, &SendCan::SaveList);
  connect(open, &QPushButton::clicked, this, &SendCan::OpenList);
  resize(940, 560);
}

SendCan::~SendCan() { transmitter_.reset(); }

QLineEdit* SendCan::Edit(const char* id, const QString& text) {
  auto* edit = new QLineEdit(text, this);
  edit->setObjectName(id);
  return edit;
}

void SendCan::CommitData() {
  const std::string text = data_->text().toStdString();
  std::string kept;
  {
    std::lock_guard lock(state_->listMutex);
    if (DataTextAccepted(text)) {
      state_->singleEntry.data = text;
      return;
    }
    kept = state_->singleEntry.data;
  }
  // The message box waits for the user; a list being sent must not wait with it.
  data_->setText(QString::fromStdString(kept));
  user_.ShowMessage(Str::DataFormatWrong);
}

void SendCan::CommitNumber(QLineEdit* edit, std::string FrameRow::*member, std::int64_t low,
                           std::int64_t high) {
  std::lock_guard lock(state_->listMutex);
  const std::int64_t value = DecimalValue(edit->text().toStdString());
  if (value >= low && value <= high) {
    state_->singleEntry.*member = edit->text().toStdString();
  } else {
    edit->setText(QString::fromStdString(state_->singleEntry.*member));  // silently back
  }
}

void SendCan::Rebuild() {
  std::vector<FrameRow> entries;
  {
    std::lock_guard lock(state_->listMutex);
    entries = state_->sendingList;
  }
  list_->setRowCount(0);
  list_->setRowCount(static_cast<int>(entries.size()));
  const QString yes = Text(Str::Yes), no = Text(Str::No);
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    const FrameRow& e = entries[static_cast<std::size_t>(i)];
    const QString texts[13] = {QString::number(i),
                               QString::fromStdString(e.name),
                               QString::fromStdString(e.sendFormat),
                               QString::fromStdString(e.canId),
                               QString::fromStdString(e.frameFormat),
                               QString::fromStdString(e.idType),
                               QString::fromStdString(e.dataLength),
                               QString::fromStdString(e.data),
                               QString::fromStdString(e.frameCount),
                               e.idIncrements ? yes : no,
                               e.dataIncrements ? yes : no,
                               QString::fromStdString(e.sendTimes),
                               QString::fromStdString(e.timeText)};
    for (int c = 0; c < 13; ++c) list_->setItem(i, c, new QTableWidgetItem(texts[c]));
  }
  // A text wider than its column widens it; none wraps or is cut.
  const QFontMetrics cells(list_->font());
  for (int c = 0; c < 13; ++c) {
    int width = list_->columnWidth(c);
    for (int i = 0; i < list_->rowCount(); ++i) {
      width = std::max(width, cells.horizontalAdvance(list_->item(i, c)->text()) + 16);
    }
    list_->setColumnWidth(c, width);
  }
}

void SendCan::Delete() {
  const int count = list_->rowCount();
  if (selected_ < 0 || selected_ >= count) return;
  {
    std::lock_guard lock(state_->listMutex);
    state_->sendingList.erase(state_->sendingList.begin() + selected_);
  }
  Rebuild();
  if (selected_ < count - 1) {
    list_->setFocus();
    list_->selectRow(selected_);
    list_->scrollToItem(list_->item(selected_, 0));
  }
}

void SendCan::SaveList() {
  const std::string path = user_.ChooseSaveFile(
      {{{"Config File (*.chg)", "*.chg"}}, "chg", std::string(StringText(Str::Unnamed))});
  if (path.empty()) return;
  std::vector<FrameRow> entries;
  std::string times;
  {
    std::lock_guard lock(state_->listMutex);
    entries = state_->sendingList;
    times = state_->listSendingTimes;
  }
  const FileResult result = WriteSendingList(path, listFileHeader_, entries, times);
  if (result.ok) {
    user_.ShowMessage(Str::SuccessfullySaved);
  } else {
    user_.ShowText(WriteFailureText(path, result.created, result.reason));
  }
}

void SendCan::OpenList() {
  const std::string path = user_.ChooseOpenFile(
      {{{"Source \u3000Files(*.chg)", "*.chg"}, {"Head Files(*.chg)", "*.chg"}}, "", ""});
  if (path.empty()) return;
  SendingListFile file;
  std::string error;
  if (!ReadSendingList(path, file, error)) {
    user_.ShowText(ReadFailureText(path, error));  // the list and the header stay as they are
    return;
  }
  std::string times;
  {
    std::lock_guard lock(state_->listMutex);
    state_->sendingList = std::move(file.entries);
    if (file.listSendingTimes) state_->listSendingTimes = *file.listSendingTimes;
    times = state_->listSendingTimes;
  }
  listTimes_->setText(QString::fromStdString(times));  // what was read shows
  // A file too short to hold the header leaves the header of the last list read or saved.
  if (file.headerRead) listFileHeader_ = file.header;
  Rebuild();
}

// Every frame that would go out is checked first: nothing is sent when one is wrong.
bool SendCan::EntriesSendable(bool listMode) {
  std::string error;
  {
    std::lock_guard lock(state_->listMutex);
    if (!listMode) {
      if (CheckSendEntry(state_->singleEntry, error)) return true;
    } else {
      for (std::size_t i = 0; i < state_->sendingList.size(); ++i) {
        if (!CheckSendEntry(state_->sendingList[i], error)) {
          error = "Entry " + std::to_string(i) + " of the list: " + error;
          break;
        }
      }
      if (error.empty()) return true;
    }
  }
  user_.ShowText("The frame was not sent.\n" + error);
  return false;
}

void SendCan::Start(bool listMode) {
  if (transmitter_->Sending() || !EntriesSendable(listMode)) return;
  sendOne_->setEnabled(false);
  sendList_->setEnabled(false);
  stop_->setEnabled(true);
  transmitter_->StartSending(listMode);
}

void SendCan::SendingEnded(SendingEnd end) {
  sendOne_->setEnabled(true);
  sendList_->setEnabled(true);
  stop_->setEnabled(false);
  if (end == SendingEnd::LinkLost) user_.ShowMessage(Str::ConnectionLost);
  if (end == SendingEnd::WriteCut) user_.ShowMessage(Str::WriteIncomplete);
}

void SendCan::reject() {
  transmitter_->CloseWait();
  QDialog::reject();
}

}  // namespace tarv::app
