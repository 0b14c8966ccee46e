/*
 * Builds the About dialog: the program's name and version, a picture and a link to the user guide
 * shipped with it. The link is a label that tracks whether the mouse is over it and whether the
 * last try to open its address succeeded, and a change of either goes through one recolouring
 * step. The picture has no widget that shows it: an empty placeholder keeps its room in the
 * layout, and the dialog paints into that placeholder's rectangle.
 */
#include "app/about_dlg.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "files/program_folder.h"

namespace tarv::app {

// An empty text shows the address itself. The fixed size policy keeps the label as large as its
// text, so the layout does not stretch the area that reacts to the mouse.
CHyperLink::CHyperLink(const QUrl& address, const QString& text, QWidget* parent)
    : QLabel(text.isEmpty() ? address.toString() : text, parent), address_(address) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
  setToolTip(address_.toString());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  Recolour();
}

// Hovering wins over visited, so a link already followed still lights up under the mouse.
void CHyperLink::Recolour() {
  const QColor colour = hover_     ? palette().color(QPalette::Highlight)
                        : visited_ ? QColor(85, 26, 139)
                                   : QColor(0, 0, 238);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
}

void CHyperLink::enterEvent(QEnterEvent* event) {
  hover_ = true;
  Recolour();
  QLabel::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event) {
  hover_ = false;
  Recolour();
  QLabel::leaveEvent(event);
}

// The release decides, not the press: letting go outside the label does not open the link.
void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Follow();
  QLabel::mouseReleaseEvent(event);
}

void CHyperLink::Follow() {
  // Set anew at each try, so a failure also turns a visited link back to unvisited.
  visited_ = QDesktopServices::openUrl(address_);
  Recolour();
  if (!visited_) {
    QApplication::beep();
    // The desktop tells no more than that no program took the address.
    QMessageBox::warning(this, "Tarv",
                         "Unable to open hyperlink:\n\nThere is no application associated\n"
                         "with the given filename extension.");
  }
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), pictureArea_(new QWidget(this)) {
  setObjectName("100");
  setWindowTitle("About Software Tarv");
  picture_.load(QString::fromStdString(ShippedFile("VantorCompany.png").string()));
  pictureArea_->setObjectName("1057");
  pictureArea_->setFixedSize(112, 44);

  const QString guide = QString::fromStdString(ShippedFile("Tarv.html").string());
  auto* link = new CHyperLink(QUrl::fromLocalFile(guide), "Tarv.html, the user guide", this);
  link->setObjectName("1004");
  auto* close = new QPushButton("Close", this);
  close->setObjectName("1");
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* grid = new QGridLayout(this);
  auto* texts = new QVBoxLayout;
  texts->addWidget(new QLabel("Monitoring Software Tarv", this));
  texts->addWidget(new QLabel("Version 1.1.4", this));
  texts->addWidget(
      new QLabel("Free software under the GNU General Public License,\n"
                 "version 3 or (at your option) any later version.",
                 this));
  texts->addWidget(
      new QLabel("A monitor for CAN buses behind a CAN-to-Ethernet gateway,\n"
                 "with a gateway simulator for trying it without hardware.",
                 this));
  grid->addLayout(texts, 0, 0);
  grid->addWidget(pictureArea_, 0, 1, Qt::AlignTop | Qt::AlignRight);
  grid->addWidget(new QLabel("More technical information, please visit:", this), 1, 0, 1, 2);
  grid->addWidget(link, 2, 0, Qt::AlignLeft);
  grid->addWidget(close, 2, 1, Qt::AlignRight);
}

// pictureArea_ is a direct child, so its geometry is in the dialog's own coordinates. The picture
// is not scaled: the clip cuts off what goes beyond the area's 112 by 44.
void CAboutDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (picture_.isNull()) return;
  QPainter painter(this);
  const QRect area = pictureArea_->geometry();
  painter.setClipRect(area);
  painter.drawPixmap(area.topLeft(), picture_);  // alpha-blended when the picture has alpha
}

}  // namespace tarv::app
