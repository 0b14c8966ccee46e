// SendCan: "Send CAN Frame". The upper group edits one entry and sends it or adds it to the
// list; the lower group sends, edits, saves and opens the list. Sending is the transmission
// engine's, on its worker; the dialog and the worker share the TransmissionState.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <memory>

#include "core/user_side.h"
#include "send/send_arguments.h"
#include "send/transmission.h"
#include "session/session.h"

namespace tarv::app {

class SendCan final : public QDialog {
  Q_OBJECT

 public:
  SendCan(Session& session, QWidget* parent = nullptr);
  ~SendCan() override;

  TransmissionState& State() { return *state_; }
  int SelectedIndex() const { return selected_; }
  void reject() override;  // Cancel, Escape, the close box

 private:
  // The builders: the fields and buttons in the order Tab visits them, then the groups.
  struct EntryFields {
    QComboBox *format, *idType, *frameFormat;
    QLineEdit *canId, *length;
    QCheckBox *idUp, *dataUp;
    QLineEdit *frames, *times, *interval, *name;
  };
  struct Buttons {
    QPushButton *add, *open, *save, *remove;
  };
  EntryFields BuildEntryFields();
  void BuildListTimes();
  Buttons BuildButtons();
  void BuildListTable();
  QGroupBox* EntryGroup(const EntryFields& fields, const Buttons& buttons);
  QGroupBox* ListGroup(const Buttons& buttons);
  QLineEdit* Edit(const char* id, const QString& text);
  QComboBox* Choice(const char* id, QStringList items, const QString& current,
                    std::string FrameRow::*member);
  QLineEdit* EntryEdit(const char* id, std::string FrameRow::*member);
  QLineEdit* RangeEdit(const char* id, std::string FrameRow::*member, FieldRange range);
  QCheckBox* Increment(const char* id, const QString& text, std::int32_t FrameRow::*member);
  QPushButton* Button(const char* id, const QString& text);

  void CommitData();
  void CommitNumber(QLineEdit* edit, std::string FrameRow::*member, FieldRange range);
  void Rebuild();
  void Delete();
  void SaveList();
  void OpenList();
  bool EntriesSendable(bool listMode);
  void Start(bool listMode);
  void SendingEnded(SendingEnd end);

  std::shared_ptr<TransmissionState> state_ = std::make_shared<TransmissionState>();
  UserSide& user_;
  std::int32_t& listFileHeader_;
  std::unique_ptr<Transmitter> transmitter_;
  QLineEdit* data_;
  QLineEdit* listTimes_;
  QTableWidget* list_;
  QPushButton* sendOne_;
  QPushButton* sendList_;
  QPushButton* stop_;
  int selected_ = 0;
};

}  // namespace tarv::app
