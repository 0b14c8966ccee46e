// The small modal dialogs of the monitor: Ethernet Setup, Jump to lines, Option, and the question
// which rows to write. Each control's objectName is its resource number.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <array>
#include <functional>
#include <optional>

#include "core/user_side.h"
#include "link/link_settings.h"

class QCheckBox;
class QDialogButtonBox;

namespace tarv::app {

// An IPv4 address as four fields of 0 to 255 with the dots between them.
class Ipv4Edit final : public QWidget {
  Q_OBJECT

 public:
  explicit Ipv4Edit(QWidget* parent = nullptr);
  void SetAddress(const QString& dotted);
  // Every field holds a number from 0 to 255.
  bool Complete() const;
  // The dotted form; empty fields count as 0.
  QString Address() const;
  QLineEdit* Field(int i) { return fields_[static_cast<std::size_t>(i)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QLineEdit*, 4> fields_{};
};

// "Ethernet Setup": names a gateway by hand; the next capture connects to it as a TCP client
// with plain records.
class SetEthernet final : public QDialog {
  Q_OBJECT

 public:
  SetEthernet(LinkSettings& settings, UserSide& user, QWidget* parent = nullptr);
  // Refuses an incomplete address with a message, and stays open.
  void accept() override;

 private:
  LinkSettings& settings_;
  UserSide& user_;
  Ipv4Edit* address_;
  QLineEdit* port_;
};

// "Jump to lines": the frame number for Specified Frame.
class SetGoRow final : public QDialog {
  Q_OBJECT

 public:
  explicit SetGoRow(QWidget* parent = nullptr);
  QString FrameNumberText() const { return number_->text(); }

 private:
  QLineEdit* number_;
};

// "Option": the line limit, taken as typed when its value is in range, and whether the backup
// folder's prune spares the running capture's own backups.
class CDlgOpinion final : public QDialog {
  Q_OBJECT

 public:
  CDlgOpinion(const QString& lineLimit, bool keepCaptureBackups, UserSide& user,
              QWidget* parent = nullptr);
  QString LineLimitText() const { return edit_->text(); }
  bool KeepCaptureBackups() const;
  void accept() override;

 private:
  UserSide& user_;
  QLineEdit* edit_;
  QCheckBox* keep_;
};

// OK and Cancel with the numbers 1 and 2.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const QString& ok = "OK");

// Asked before rows are written while a display filter hides some: true for the rows shown
// only, false for all rows (the default), nothing when the user cancels. `run` runs the box.
std::optional<bool> AskShownRowsOnly(QWidget* parent, const std::function<int(QDialog&)>& run,
                                     std::size_t shown, std::size_t all);

}  // namespace tarv::app
