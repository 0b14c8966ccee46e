/*
 * Builds the monitor's small modal dialogs and the four-field address editor that one of them
 * uses. Constructors fill the controls from the values passed in, and the shared button row routes
 * OK to the dialog's accept(). Two dialogs override accept() to check the input first: a refusal
 * shows a message through UserSide and returns without closing. Ethernet Setup writes its result
 * into the shared LinkSettings, while the others leave theirs to be read from the dialog or
 * returned to the caller.
 */
#include "app/dialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/view_rules.h"
#include "resources/string_table.h"

namespace tarv::app {

// The dialog owns the returned box, but the caller still has to place it in a layout. Since
// accept() is virtual, connecting to QDialog::accept runs a subclass's override, and that is how
// the input checks get their turn before the dialog closes.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const QString& ok) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* okButton = buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  okButton->setObjectName("1");
  okButton->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

Ipv4Edit::Ipv4Edit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    auto* field = new QLineEdit(this);
    field->setObjectName(QString("octet%1").arg(i));
    // 0 to 255 and nothing else: a number validator would let 999 stand as typed.
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression("25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9]"), field));
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    field->setFixedWidth(field->fontMetrics().horizontalAdvance("0000") + 8);
    // Key presses in a field reach this widget's eventFilter() first, which is where the dot key
    // is handled.
    field->installEventFilter(this);
    if (i > 0) layout->addWidget(new QLabel(".", this));
    layout->addWidget(field);
    fields_[i] = field;
    // Three digits move on to the next field, as in the platform's address control.
    connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
      // textEdited fires for user edits only, so SetAddress() filling the fields with setText()
      // never moves the focus. The index test keeps the last field from reaching past the array.
      if (text.size() == 3 && i + 1 < fields_.size()) {
        fields_[i + 1]->setFocus();
        fields_[i + 1]->selectAll();
      }
    });
  }
  layout->addStretch();
}

// Makes the dot key step to the next field, with its content selected so that typing replaces it.
// Typing 10 and a dot in the first field goes to the second. In an empty field, or in the last
// one, which the loop leaves out, the focus stays where it is.
bool Ipv4Edit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->text() == ".") {
    for (std::size_t i = 0; i + 1 < fields_.size(); ++i) {
      if (watched == fields_[i] && !fields_[i]->text().isEmpty()) {
        fields_[i + 1]->setFocus();
        fields_[i + 1]->selectAll();
      }
    }
    // The dot is consumed in every case, so the line edit never sees it.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void Ipv4Edit::SetAddress(const QString& dotted) {
  const QStringList parts = dotted.split('.');
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const QString part =
        static_cast<qsizetype>(i) < parts.size() ? parts[static_cast<qsizetype>(i)] : QString();
    bool ok = false;
    const int value = part.toInt(&ok);
    fields_[i]->setText(
        ok && value >= 0 && value <= 255 && parts.size() == 4 ? QString::number(value) : QString());
  }
}

// An empty field fails here, because the pattern needs at least one digit.
bool Ipv4Edit::Complete() const {
  return std::all_of(fields_.begin(), fields_.end(),
                     [](const QLineEdit* field) { return field->hasAcceptableInput(); });
}

// An empty field reads as 0, so call Complete() first where a missing number must not pass for a
// zero.
QString Ipv4Edit::Address() const {
  QStringList parts;
  for (const QLineEdit* field : fields_) parts << QString::number(field->text().toInt());
  return parts.join('.');
}

SetEthernet::SetEthernet(LinkSettings& settings, UserSide& user, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      user_(user),
      address_(new Ipv4Edit(this)),
      port_(new QLineEdit(this)) {
  setObjectName("64001");
  setWindowTitle("Ethernet Setup");
  address_->setObjectName("1052");
  port_->setObjectName("1037");
  address_->SetAddress(QString::fromStdString(settings.gatewayAddress));
  port_->setText(QString::fromStdString(settings.gatewayPort));
  port_->setFixedWidth(port_->fontMetrics().horizontalAdvance("000000000") + 8);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("IP Address :", this), 0, 0);
  grid->addWidget(address_, 0, 1);
  grid->addWidget(new QLabel("Port :", this), 1, 0);
  grid->addWidget(port_, 1, 1, Qt::AlignLeft);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancelButtons(this));
}

// Settings are touched only after the address check passes, so a refusal or Cancel leaves them as
// they were. The port is not checked here.
void SetEthernet::accept() {
  if (!address_->Complete()) {
    user_.ShowText("The IP address is incomplete: enter all four numbers, each from 0 to 255.");
    return;  // the dialog stays open
  }
  settings_.gatewayAddress = address_->Address().toStdString();
  settings_.gatewayTimeStamps = false;
  settings_.gatewayPort = port_->text().toStdString();  // as typed; read by its leading digits
  settings_.gatewayChosen = true;
  settings_.workMode = WorkMode::TcpServer;
  QDialog::accept();
}

// The number is not validated here; the caller gets the raw text from FrameNumberText().
SetGoRow::SetGoRow(QWidget* parent) : QDialog(parent), number_(new QLineEdit(this)) {
  setObjectName("163");
  setWindowTitle("Jump to lines");
  number_->setObjectName("1037");
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Jump to Frame No. :", this));
  row->addWidget(number_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(OkCancelButtons(this));
  number_->setFocus();
}

CDlgOpinion::CDlgOpinion(const QString& lineLimit, bool keepCaptureBackups, UserSide& user,
                         QWidget* parent)
    : QDialog(parent),
      user_(user),
      edit_(new QLineEdit(lineLimit, this)),
      keep_(new QCheckBox("Keep every backup of this capture", this)) {
  setObjectName("152");
  setWindowTitle("Option");
  edit_->setObjectName("1021");
  edit_->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("Maximum number of lines displayed in the monitor area:", this);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(edit_);
  row->addStretch();
  layout->addLayout(row);
  layout->addWidget(new QLabel("Please enter an integer between 100,000 and 1 million.", this));
  // The backup folder keeps 50 files; a long drive would lose its start without this.
  keep_->setObjectName("keepCaptureBackups");
  keep_->setChecked(keepCaptureBackups);
  keep_->setToolTip(
      "The backup folder keeps 50 files. With this on, the oldest backups of the capture under "
      "way are never deleted to make room, so a long capture stays whole.");
  layout->addWidget(keep_);
  layout->addWidget(OkCancelButtons(this));
}

// Reads the live check box, which keeps the user's change even after Cancel, so use the value only
// when the dialog was accepted.
bool CDlgOpinion::KeepCaptureBackups() const { return keep_->isChecked(); }

// Only the line limit can be refused; on success nothing is stored here, and the caller fetches
// both values through the getters.
void CDlgOpinion::accept() {
  if (!LineLimitAccepted(edit_->text().toStdString())) {
    user_.ShowMessage(Str::InputOutOfRange);  // the dialog stays open
    return;
  }
  QDialog::accept();
}

// The box lives on this function's stack, so `run` must not return before the user has chosen.
std::optional<bool> AskShownRowsOnly(QWidget* parent, const std::function<int(QDialog&)>& run,
                                     std::size_t shown, std::size_t all) {
  QMessageBox box(QMessageBox::Question, "Write Rows",
                  QString("The display filter shows %L1 of %L2 rows. Write all rows, or only the "
                          "rows shown?")
                      .arg(shown)
                      .arg(all),
                  QMessageBox::NoButton, parent);
  box.setObjectName("writeRowsQuestion");
  // Both write buttons share AcceptRole, so the answer is told by comparing the clicked button's
  // pointer, not by the role or by what `run` returns.
  QPushButton* everything = box.addButton("All Rows", QMessageBox::AcceptRole);
  QPushButton* shownOnly = box.addButton("Shown Rows", QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(everything);
  run(box);
  if (box.clickedButton() == everything) return false;
  if (box.clickedButton() == shownOnly) return true;
  // Reached by Cancel, and also when `run` returned without any button clicked.
  return std::nullopt;
}

}  // namespace tarv::app
