/*
 * Builds a dialog that edits one CAN frame entry and a list of entries, and starts and stops the
 * sending of either. Field handlers write edits into the shared TransmissionState, and the list
 * table is filled again from that state after each add, delete or open. The checks before a send
 * read the state too, not the widgets. Start checks the entries, switches the buttons and hands
 * over to the transmitter; its end notice is queued back to the dialog's thread, where
 * SendingEnded switches the buttons back.
 */
#include "app/send_can.h"
#include "app/texts.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "core/text_rules.h"
#include "files/capture_commands.h"
#include "resources/string_table.h"
#include "send/send_arguments.h"
#include "send/sending_list_file.h"

namespace tarv::app {
namespace {

// The position in this array is the table column. It pairs with kListWidths and with the texts
// array in Rebuild, so a column must move in all three together.
constexpr Str kListTitles[13] = {
    Str::TitleNumber,     Str::ListName,         Str::ListSendingFormat,  Str::TitleCanId,
    Str::ListFrameFormat, Str::ListFrameType,    Str::TitleDataLength,    Str::TitleData,
    Str::ListFrameCount,  Str::ListIdIncrements, Str::ListDataIncrements, Str::ListSendingTimes,
    Str::ListInterval};
constexpr int kListWidths[13] = {60, 80, 110, 90, 90, 105, 100, 200, 115, 120, 100, 90, 120};

}  // namespace

// user_ and listFileHeader_ are references obtained from the session, so the session must outlive
// the dialog. A header stored by OpenList is written through the reference and is still there for
// the next dialog.
SendCan::SendCan(Session& session, QWidget* parent)
    : QDialog(parent), user_(session.User()), listFileHeader_(session.ListFileHeader()) {
  setObjectName("158");
  setWindowTitle("Send CAN Frame");
  // The queued call runs in the event loop of the dialog's thread, so SendingEnded may touch
  // widgets even when the notice comes from the worker. With the dialog as context object, Qt
  // drops a call still waiting when the dialog is destroyed.
  transmitter_ = session.MakeTransmitter(state_, [this](SendingEnd end) {
    QMetaObject::invokeMethod(
        this, [this, end] { SendingEnded(end); }, Qt::QueuedConnection);
  });
  // Widgets are made in the order the Tab key visits them.
  const EntryFields fields = BuildEntryFields();
  // The widget pointers have no value until these builders have run. EntryGroup and ListGroup
  // place those widgets in layouts, so both must come after all four builders.
  BuildListTimes();
  const Buttons buttons = BuildButtons();
  BuildListTable();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(EntryGroup(fields, buttons));
  layout->addWidget(ListGroup(buttons), 1);
  resize(940, 560);
}

// The transmitter goes first, while the members and child widgets its callback leads to still
// exist. The children are deleted later, by the base class destructors.
SendCan::~SendCan() { transmitter_.reset(); }

// The member pointer names the FrameRow text the box writes to. The start choice is set before the
// signal is connected, so it is not written to the entry; the entry keeps its own starting text
// until the user changes the box.
QComboBox* SendCan::Choice(const char* id, QStringList items, const QString& current,
                           std::string FrameRow::*member) {
  auto* box = new QComboBox(this);
  box->setObjectName(id);
  // Sorting moves the items, so the start choice is set by text and not by index.
  items.sort();
  box->addItems(items);
  box->setCurrentText(current);
  connect(box, &QComboBox::currentTextChanged, this, [this, member](const QString& text) {
    state_->EditEntry([&](FrameRow& entry) { entry.*member = text.toStdString(); });
  });
  return box;
}

// Stores the text unchecked; a wrong value is caught by EntriesSendable when the user sends.
// editingFinished comes on Return or when the focus leaves, not on each key, so half-typed text is
// not stored.
QLineEdit* SendCan::EntryEdit(const char* id, std::string FrameRow::*member) {
  QLineEdit* edit = Edit(id, QString::fromStdString(state_->Entry().*member));
  connect(edit, &QLineEdit::editingFinished, this, [this, edit, member] {
    state_->EditEntry([&](FrameRow& entry) { entry.*member = edit->text().toStdString(); });
  });
  return edit;
}

// Works as EntryEdit does, but the text passes through CommitNumber, which refuses a value outside
// the range.
QLineEdit* SendCan::RangeEdit(const char* id, std::string FrameRow::*member, FieldRange range) {
  QLineEdit* edit = Edit(id, QString::fromStdString(state_->Entry().*member));
  connect(edit, &QLineEdit::editingFinished, this,
          [this, edit, member, range] { CommitNumber(edit, member, range); });
  return edit;
}

QCheckBox* SendCan::Increment(const char* id, const QString& text, std::int32_t FrameRow::*member) {
  auto* box = new QCheckBox(text, this);
  box->setObjectName(id);
  // clicked comes from the user's action and not from setChecked. The entry holds 1 or 0, which
  // Rebuild shows as yes or no.
  connect(box, &QCheckBox::clicked, this, [this, member](bool on) {
    state_->EditEntry([&](FrameRow& entry) { entry.*member = on ? 1 : 0; });
  });
  return box;
}

QPushButton* SendCan::Button(const char* id, const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(id);
  // Push buttons in a dialog are auto-default, so Return could press whichever has the focus.
  // Turning that off leaves Return to sendList_, the dialog's default button.
  button->setAutoDefault(false);
  return button;
}

// Returns the widgets that only the layout needs. data_ is a member instead, because CommitData
// reads it and puts text back into it.
SendCan::EntryFields SendCan::BuildEntryFields() {
  EntryFields f;
  f.format = Choice("1034", {Text(Str::SendFormatNormal)}, Text(Str::SendFormatNormal),
                    &FrameRow::sendFormat);
  f.idType = Choice("1035", {Text(Str::Extended), Text(Str::Standard)}, Text(Str::Standard),
                    &FrameRow::idType);
  f.frameFormat = Choice("1036", {Text(Str::DataFrame), Text(Str::RemoteFrame)},
                         Text(Str::DataFrame), &FrameRow::frameFormat);
  f.canId = EntryEdit("1037", &FrameRow::canId);
  f.length = EntryEdit("1038", &FrameRow::dataLength);
  data_ = Edit("1039", QString::fromStdString(state_->Entry().data));
  connect(data_, &QLineEdit::editingFinished, this, &SendCan::CommitData);
  f.idUp = Increment("1001", "CAN ID increments by one each sent.", &FrameRow::idIncrements);
  f.dataUp = Increment("1041", "Data increments by one each sent.", &FrameRow::dataIncrements);
  f.frames = RangeEdit("1042", &FrameRow::frameCount, kFrameCountRange);
  f.times = EntryEdit("1043", &FrameRow::sendTimes);
  f.interval = RangeEdit("1044", &FrameRow::timeText, kIntervalRange);
  f.name = EntryEdit("1045", &FrameRow::name);
  return f;
}

// The text is stored unchecked in two places: the state's list times, which SaveList writes out,
// and the entry's spare field. The setText in OpenList does not emit editingFinished, so this
// handler runs for the user's edits only.
void SendCan::BuildListTimes() {
  listTimes_ = Edit("1040", QString::fromStdString(state_->ListTimes()));
  connect(listTimes_, &QLineEdit::editingFinished, this, [this] {
    const std::string times = listTimes_->text().toStdString();
    state_->SetListTimes(times);
    state_->EditEntry([&](FrameRow& entry) { entry.spare = times; });
  });
}

SendCan::Buttons SendCan::BuildButtons() {
  Buttons b;
  sendOne_ = Button("1046", "Send");
  b.add = Button("1047", "Add to Sending List");
  b.open = Button("1050", "Open");
  b.save = Button("1049", "Save");
  b.remove = Button("1051", "Delete");
  // Made without Button because this one is the default. Return in a line edit first commits that
  // field and then presses this button.
  sendList_ = new QPushButton("Send", this);
  sendList_->setObjectName("1");
  sendList_->setDefault(true);
  stop_ = Button("1002", "Stop");
  stop_->setEnabled(false);
  connect(sendOne_, &QPushButton::clicked, this, [this] { Start(false); });
  connect(sendList_, &QPushButton::clicked, this, [this] { Start(true); });
  // This only asks for the stop. The buttons change back in SendingEnded, once the transmitter
  // reports the end.
  connect(stop_, &QPushButton::clicked, this, [this] { transmitter_->RequestStop(); });
  // The entry is added without a check; EntriesSendable looks at it when the list is sent. The
  // table does not follow the state by itself, hence the Rebuild.
  connect(b.add, &QPushButton::clicked, this, [this] {
    state_->AddEntryToList();
    Rebuild();
  });
  connect(b.remove, &QPushButton::clicked, this, &SendCan::Delete);
  connect(b.save, &QPushButton::clicked, this, &SendCan::SaveList);
  connect(b.open, &QPushButton::clicked, this, &SendCan::OpenList);
  return b;
}

QGroupBox* SendCan::EntryGroup(const EntryFields& f, const Buttons& b) {
  auto* group = new QGroupBox("Send Single Frame", this);
  auto* grid = new QGridLayout(group);
  // A row of cells: a label, then its field where it has one.
  const auto row = [&](int r, std::initializer_list<std::pair<const char*, QWidget*>> cells) {
    // c counts grid columns, not cells: a cell with a field takes two, a bare label one. Row 3
    // thus puts its first label and field in columns 0 and 1, the range note in 2, and the last
    // label and field in 3 and 4.
    int c = 0;
    for (const auto& [label, widget] : cells) {
      grid->addWidget(new QLabel(label, this), r, c++);
      if (widget != nullptr) grid->addWidget(widget, r, c++);
    }
  };
  row(0,
      {{"Sending Format :", f.format}, {"ID Type :", f.idType}, {"Frame Format :", f.frameFormat}});
  row(1, {{"CAN ID : 0x", f.canId}, {"Data Length : 0x", f.length}, {"Data :", data_}});
  // The rows of three labelled fields fill six columns, so each check box spans half of them.
  grid->addWidget(f.idUp, 2, 0, 1, 3);
  grid->addWidget(f.dataUp, 2, 3, 1, 3);
  row(3, {{"Frame Numbers :", f.frames}, {"(1\uFF5E100)", nullptr}, {"Sending Times :", f.times}});
  row(4, {{"Interval Time :", f.interval},
          {"(Minimum: 1ms)", nullptr},
          {"Name (optional) :", f.name}});
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(sendOne_);
  buttons->addWidget(b.add);
  grid->addLayout(buttons, 5, 0, 1, 6);
  return group;
}

void SendCan::BuildListTable() {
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
    // With a title 50 pixels wide, column 0 gets max(60, 50 + 24) = 74; with one 30 wide it stays
    // at 60.
    list_->setColumnWidth(c, std::max(kListWidths[c], titles.horizontalAdvance(headers[c]) + 24));
  }
  list_->verticalHeader()->hide();
  // Dragging a title changes only the visual order. Rebuild and Delete use logical column numbers,
  // which stay the same.
  list_->horizontalHeader()->setSectionsMovable(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The cells are copies of the state, and an edit made in them would not reach it.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setMinimumHeight(160);
  // Delete works on selected_, not on the cell passed by the signal. The first click of a double
  // click has already set selected_ through the handler below.
  connect(list_, &QTableWidget::cellDoubleClicked, this, &SendCan::Delete);
  connect(list_, &QTableWidget::cellClicked, this, [this](int row) {
    if (row >= 0) selected_ = row;
  });
}

// The order of placing here does not alter the Tab order, which comes from the order in which the
// widgets were made.
QGroupBox* SendCan::ListGroup(const Buttons& b) {
  auto* group = new QGroupBox("Sending List", this);
  auto* layout = new QVBoxLayout(group);
  auto* fileButtons = new QHBoxLayout;
  fileButtons->addWidget(b.open);
  fileButtons->addWidget(b.save);
  fileButtons->addWidget(b.remove);
  fileButtons->addStretch();
  layout->addLayout(fileButtons);
  layout->addWidget(list_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel("List-sending Times :", this));
  bottom->addWidget(listTimes_);
  bottom->addStretch();
  bottom->addWidget(sendList_);
  bottom->addWidget(stop_);
  layout->addLayout(bottom);
  return group;
}

QLineEdit* SendCan::Edit(const char* id, const QString& text) {
  auto* edit = new QLineEdit(text, this);
  edit->setObjectName(id);
  return edit;
}

// Accepted text goes into the entry; refused text is replaced by what the entry last held, before
// the message appears.
void SendCan::CommitData() {
  const std::string text = data_->text().toStdString();
  if (DataTextAccepted(text)) {
    state_->EditEntry([&](FrameRow& entry) { entry.data = text; });
    return;
  }
  // No lock is held while the message box waits for the user: a list being sent goes on.
  data_->setText(QString::fromStdString(state_->Entry().data));
  user_.ShowMessage(Str::DataFormatWrong);
}

// A refused value leaves the entry alone, so the entry holds its starting text or one that passed
// the range.
void SendCan::CommitNumber(QLineEdit* edit, std::string FrameRow::*member, FieldRange range) {
  const std::string text = edit->text().toStdString();
  if (FieldValueAccepted(text, range)) {
    state_->EditEntry([&](FrameRow& entry) { entry.*member = text; });
  } else {
    edit->setText(QString::fromStdString(state_->Entry().*member));  // silently back
  }
}

void SendCan::Rebuild() {
  // A local copy of the list, so the whole table is filled from one snapshot even if the state
  // changes meanwhile.
  const std::vector<FrameRow> entries = state_->List();
  // Going through zero rows drops the old items and the table's selection; selected_ keeps its
  // number. The new rows have no items until the loop sets all 13, and the width loop below relies
  // on that.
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
    // Starting from the present width means columns only grow here. A cell text 100 pixels wide
    // takes a column of 90 to 116, and it stays at 116 when that row is deleted.
    int width = list_->columnWidth(c);
    for (int i = 0; i < list_->rowCount(); ++i) {
      width = std::max(width, cells.horizontalAdvance(list_->item(i, c)->text()) + 16);
    }
    list_->setColumnWidth(c, width);
  }
}

// count is the number of rows before the erase. With 4 rows and row 1 deleted, 1 < 3, so the row
// that moved up into place 1 is selected. With row 3 deleted, nothing is selected and selected_
// stays 3, past the end, so a further Delete returns at once until a row is clicked. An empty list
// returns there too.
void SendCan::Delete() {
  const int count = list_->rowCount();
  if (selected_ < 0 || selected_ >= count) return;
  state_->EraseFromList(static_cast<std::size_t>(selected_));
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
  const FileResult result =
      WriteSendingList(path, listFileHeader_, state_->List(), state_->ListTimes());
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
  // The file is read into a local first, and the state changes only after the whole read has
  // succeeded.
  SendingListFile file;
  std::string error;
  if (!ReadSendingList(path, file, error)) {
    user_.ShowText(ReadFailureText(path, error));  // the list and the header stay as they are
    return;
  }
  state_->SetList(std::move(file.entries));
  // The times are optional in what was read; without them the state keeps its present value.
  if (file.listSendingTimes) state_->SetListTimes(*file.listSendingTimes);
  listTimes_->setText(QString::fromStdString(state_->ListTimes()));  // what was read shows
  // A file too short to hold the header leaves the header of the last list read or saved.
  if (file.headerRead) listFileHeader_ = file.header;
  Rebuild();
}

// Every frame that would go out is checked first: nothing is sent when one is wrong.
bool SendCan::EntriesSendable(bool listMode) {
  std::string error;
  if (!listMode) {
    if (CheckSendEntry(state_->Entry(), error)) return true;
  } else {
    const std::vector<FrameRow> entries = state_->List();
    // An empty list passes, since no entry sets an error.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!CheckSendEntry(entries[i], error)) {
        // The number counts from 0, as the first column of the table does. The prefix also makes
        // error non-empty, which the test after the loop takes as failure.
        error = "Entry " + std::to_string(i) + " of the list: " + error;
        break;
      }
    }
    if (error.empty()) return true;
  }
  user_.ShowText("The frame was not sent.\n" + error);
  return false;
}

// Both send buttons are disabled because the one transmitter serves both modes. They are switched
// before sending starts; the end notice is queued, so it cannot run until this method has returned
// to the event loop.
void SendCan::Start(bool listMode) {
  if (transmitter_->Sending() || !EntriesSendable(listMode)) return;
  sendOne_->setEnabled(false);
  sendList_->setEnabled(false);
  stop_->setEnabled(true);
  transmitter_->StartSending(listMode);
}

// The buttons are restored before a message is shown, so they do not wait for the user to answer
// it. Ends other than these two pass without a message.
void SendCan::SendingEnded(SendingEnd end) {
  sendOne_->setEnabled(true);
  sendList_->setEnabled(true);
  stop_->setEnabled(false);
  if (end == SendingEnd::LinkLost) user_.ShowMessage(Str::ConnectionLost);
  if (end == SendingEnd::WriteCut) user_.ShowMessage(Str::WriteIncomplete);
}

void SendCan::reject() {
  // Called before the base class hides the dialog, so every way out that leads to reject deals
  // with the transmitter first.
  transmitter_->CloseWait();
  QDialog::reject();
}

}  // namespace tarv::app
