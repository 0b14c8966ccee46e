// CAboutDlg and CHyperLink: the program's name and version, its picture, and a link that opens
// in the default browser.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QUrl>

namespace tarv::app {

class CHyperLink final : public QLabel {
  Q_OBJECT

 public:
  CHyperLink(const QUrl& address, const QString& text, QWidget* parent = nullptr);
  bool Visited() const { return visited_; }
  bool Hover() const { return hover_; }
  // Opens the address; on failure beeps and says why.
  void Follow();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Recolour();
  QUrl address_;
  bool visited_ = false;
  bool hover_ = false;
};

class CAboutDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  bool HasPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
  QWidget* pictureArea_;
};

}  // namespace tarv::app
