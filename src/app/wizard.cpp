/*
 * Paints a four-step guide and runs the dialog that pages through it. WizardWanted reads the
 * stored choice, and reject writes it when the user has cleared the check box. The page number is
 * static, so the constructor, Next, Back and paintEvent all work from the same place, and the
 * destructor sets it back to the first page. The pictures are drawn in code by WizardPage, with
 * MockWindow and MockDialog supplying the imitation windows, and each is kept after its first
 * painting.
 */
#include "app/wizard.h"

#include <QPainter>
#include <QSettings>
#include <algorithm>

#include "app/icons.h"
#include "app/view_rules.h"

namespace tarv::app {

int CWizard::page_ = 0;

bool WizardWanted(const QString& settingsPath) {
  QSettings ini(settingsPath, QSettings::IniFormat);
  // The default "false" makes WizardShown return true, so a missing file or key shows the wizard.
  return WizardShown(ini.value("ITEMSTR/Wizerd", "false").toString().toStdString());
}

namespace {

void MockWindow(QPainter& p, const QRect& r, int rows, int highlighted = -1) {
  p.setPen(QColor(90, 100, 120));
  p.setBrush(QColor(236, 240, 246));
  p.drawRect(r);
  p.fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 1, 22), QColor(0, 128, 192));
  p.setPen(Qt::white);
  p.drawText(QRect(r.left() + 8, r.top() + 1, 300, 22), Qt::AlignVCenter, "Tarv - Untitled");
  for (int i = 0; i < 12; ++i) {
    // From the fifth button on, two image numbers are skipped: position 3 takes image 3, position
    // 4 takes image 6.
    p.drawPixmap(r.left() + 8 + i * 28, r.top() + 28, ToolbarImage(i < 4 ? i : i + 2, 24));
  }
  const QRect table(r.left() + 6, r.top() + 60, r.width() - 12, r.height() - 66);
  p.fillRect(table, QColor(84, 106, 173));
  p.setPen(Qt::white);
  QFont mono("DejaVu Sans Mono", 9);
  p.setFont(mono);
  p.fillRect(QRect(table.left(), table.top(), table.width(), 18), QColor(225, 229, 236));
  p.setPen(QColor(30, 30, 30));
  p.drawText(table.adjusted(6, 2, 0, 0), "No.   Direction  Time    CAN ID    Format      Data");
  // Rows stop where the table ends. In the 500-pixel window of WizardPage the table is 434 high,
  // so at most 23 rows are drawn, even when 24 are asked for.
  for (int i = 0; i < rows && 22 + i * 18 < table.height(); ++i) {
    const QRect line(table.left(), table.top() + 20 + i * 18, table.width(), 18);
    if (i == highlighted) p.fillRect(line, QColor(255, 214, 102, 160));
    p.setPen(Qt::white);
    p.drawText(line.adjusted(6, 0, 0, 0), Qt::AlignVCenter,
               QString("%1   Receive    %2  %3  Data Frame  %4")
                   .arg(i, -4)
                   .arg(QString::number(i * 0.005, 'f', 3), -6)
                   .arg(QString::number(0x120 + i, 16).toUpper(), -8)
                   .arg("11 22 33 44"));
  }
}

void MockDialog(QPainter& p, const QRect& r, const QString& title, const QStringList& lines) {
  p.setPen(QColor(90, 100, 120));
  p.setBrush(QColor(250, 251, 253));
  p.drawRect(r);
  p.fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 1, 22), QColor(60, 80, 110));
  p.setPen(Qt::white);
  p.setFont(QFont("DejaVu Sans", 9, QFont::Bold));
  p.drawText(QRect(r.left() + 8, r.top() + 1, r.width(), 22), Qt::AlignVCenter, title);
  p.setPen(QColor(30, 30, 30));
  p.setFont(QFont("DejaVu Sans Mono", 9));
  for (int i = 0; i < lines.size(); ++i) p.drawText(r.left() + 12, r.top() + 44 + i * 20, lines[i]);
}

}  // namespace

// The text and the scene are chosen by the lowest two bits of the index, which keeps the array
// access in range, while the heading shows the index plus one as it was passed.
QImage WizardPage(int index) {
  static const char* const kSteps[4] = {
      "Press Start Capturing: Tarv searches the gateways on your network.",
      "Pick your gateway in the list and press OK to start capturing.",
      "The CAN frames the gateway receives appear in the monitor table.",
      "Press Send to open the Send CAN Frame dialog and put frames on the bus."};
  QImage image(720, 660, QImage::Format_RGB32);
  image.fill(QColor(246, 248, 251));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, 720, 96), QColor(0, 128, 192));
  p.setPen(Qt::white);
  p.setFont(QFont("DejaVu Sans", 26, QFont::Bold));
  p.drawText(QRect(32, 10, 656, 48), Qt::AlignVCenter, QString("Step %1").arg(index + 1));
  p.setFont(QFont("DejaVu Sans", 12));
  p.drawText(QRect(32, 56, 656, 30), Qt::AlignVCenter, kSteps[index & 3]);
  const QRect window(40, 124, 640, 500);
  switch (index & 3) {
    case 0:
      MockWindow(p, window, 0);
      p.setPen(QPen(QColor(220, 60, 60), 3));
      p.setBrush(Qt::NoBrush);
      // The centre matches the second toolbar image of MockWindow: 8 plus one step of 28 to its
      // left edge, then 12 for half its 24 pixels. Changing the toolbar spacing there means moving
      // this ring too.
      p.drawEllipse(QPoint(window.left() + 8 + 28 + 12, window.top() + 40), 20, 20);
      MockDialog(p, QRect(150, 300, 440, 200), "Searching Devices",
                 {"No. Serial     Device       IP Address",
                  " 1  123456     QR750-BX-LN  192.168.1.7", "", "Searching..."});
      break;
    case 1:
      MockWindow(p, window, 0);
      MockDialog(
          p, QRect(150, 300, 440, 200), "Searching Devices",
          {"No. Serial     Device       IP Address", " 1  123456     QR750-BX-LN  192.168.1.7", "",
           "Searching Completed            [ OK ]"});
      p.setPen(QPen(QColor(220, 60, 60), 3));
      p.setBrush(Qt::NoBrush);
      // Frames the gateway's line: the second text line of MockDialog has its baseline at 300 + 44
      // + 20 = 364, inside the box from 354 to 374.
      p.drawRect(QRect(158, 354, 424, 20));
      break;
    case 2: MockWindow(p, window, 24, 5); break;
    default:
      MockWindow(p, window, 12);
      MockDialog(p, QRect(120, 280, 480, 240), "Send CAN Frame",
                 {"CAN ID: 123      Frame Type: Standard", "Data:   01 02 03 04 05 06 07 08",
                  "Number of Frames: 1   Sending Times: 1", "", "                  [ Send ]"});
      break;
  }
  return image;
}

CWizard::CWizard(const QString& settingsPath, double scale, QWidget* parent)
    : QDialog(parent),
      settingsPath_(settingsPath),
      back_(new QPushButton("< Back", this)),
      next_(new QPushButton("Next >", this)),
      finish_(new QPushButton("Finish", this)),
      check_(new QCheckBox("Pop up the wizard next time.", this)) {
  setObjectName("174");
  setWindowTitle("Tarv");
  setModal(false);
  auto* cancel = new QPushButton("Cancel", this);
  back_->setObjectName("1005");
  next_->setObjectName("1006");
  cancel->setObjectName("2");
  finish_->setObjectName("12325");
  check_->setObjectName("1001");
  next_->setDefault(true);
  setFixedSize(720, 756);
  const WizardLayout layout = WizardLayoutFor(scale);
  cancel->setGeometry(582, layout.buttonsY, 126, 26);
  next_->setGeometry(442, layout.buttonsY, 126, 26);
  back_->setGeometry(312, layout.buttonsY, 126, 26);
  // Finish takes the place of Next on the last page; the two are never visible together.
  finish_->setGeometry(next_->geometry());
  // The label whole, inside the window, at the line the layout gives.
  const int checkWidth = std::max(layout.checkWidth, check_->sizeHint().width());
  check_->setGeometry(std::min(layout.checkX, width() - 12 - checkWidth), layout.checkY, checkWidth,
                      20);
  check_->setChecked(true);
  // The page can differ from 0 here if another wizard still exists, so the buttons are set from
  // page_ and not assumed to be at the start.
  back_->setEnabled(page_ != 0);
  next_->setEnabled(page_ != 3);
  next_->setVisible(page_ != 3);
  finish_->setVisible(page_ == 3);
  check_->setVisible(page_ == 3);
  connect(next_, &QPushButton::clicked, this, &CWizard::Next);
  connect(back_, &QPushButton::clicked, this, &CWizard::Back);
  connect(cancel, &QPushButton::clicked, this, &CWizard::reject);
  // Finish closes the wizard as Cancel does.
  connect(finish_, &QPushButton::clicked, this, &CWizard::reject);
}

// Closing only hides the dialog, so the page survives until the object is destroyed; the next
// wizard then starts at the first page.
CWizard::~CWizard() { page_ = 0; }

// On reaching the last page, Next gives way to Finish, which also becomes the default button, and
// the check box appears. update is needed because paintEvent picks the picture by page_.
void CWizard::Next() {
  if (page_ >= 3) return;
  ++page_;
  if (page_ == 3) {
    next_->setEnabled(false);
    next_->hide();
    finish_->show();
    finish_->setDefault(true);
    check_->show();
  } else if (page_ > 0) {
    back_->setEnabled(true);
  }
  update();
}

// Undoes what Next did: going from page 3 to 2 brings Next back as the default and hides Finish
// and the check box, while reaching page 0 disables Back.
void CWizard::Back() {
  if (page_ <= 0) return;
  --page_;
  if (page_ == 0) {
    back_->setEnabled(false);
  } else if (page_ < 3) {
    next_->setEnabled(true);
    next_->show();
    next_->setDefault(true);
    finish_->hide();
    check_->hide();
  }
  update();
}

// Only a cleared box writes to the settings; a checked one leaves the file as it is. The box
// counts even on pages where it is hidden, so clearing it, going back and cancelling still stores
// "true". The dialog is hidden here without calling QDialog::reject, so the finished and rejected
// signals are not emitted.
void CWizard::reject() {
  // The box's own state counts, however it was changed (a click, a key, an accessibility tool).
  if (!check_->isChecked()) {
    QSettings ini(settingsPath_, QSettings::IniFormat);
    ini.setValue("ITEMSTR/Wizerd", "true");
    ini.sync();
  }
  hide();
  setResult(QDialog::Rejected);
}

void CWizard::paintEvent(QPaintEvent*) {
  // The pictures are static, so each page is painted once and shared by later wizards. They are
  // 660 pixels high in a window of 756, which leaves the strip below for the buttons.
  static QImage pages[4];
  QImage& picture = pages[page_ & 3];
  if (picture.isNull()) picture = WizardPage(page_);
  QPainter painter(this);
  painter.drawImage(0, 0, picture);
}

}  // namespace tarv::app
