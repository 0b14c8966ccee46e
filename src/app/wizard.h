// CWizard: the four-page quick guide shown at start until the user clears "Pop up the wizard
// next time." on its last page. The choice is kept in config.ini as ITEMSTR/Wizerd=true.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QPushButton>

namespace tarv::app {

// Whether config.ini at `path` asks for the wizard (a missing file, section or key does).
bool WizardWanted(const QString& settingsPath);
// The picture of a page (0 to 3), 720 by 660 pixels.
QImage WizardPage(int index);

class CWizard final : public QDialog {
  Q_OBJECT

 public:
  CWizard(const QString& settingsPath, double displayScale, QWidget* parent = nullptr);
  ~CWizard() override;

  static int Page() { return page_; }
  bool PopUpNextTime() const { return check_->isChecked(); }
  void Next();
  void Back();
  void reject() override;  // Cancel, Escape and the close box

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static int page_;  // shared by every wizard, as the guide's place
  QString settingsPath_;
  QPushButton* back_;
  QPushButton* next_;
  QPushButton* finish_;
  QCheckBox* check_;
};

}  // namespace tarv::app
