// ReplayDlg: "Replay". Picks a log, shows what it holds, and plays the frames the filter passes
// to the gateway at their recorded timing through the session's replayer, with the speed,
// loops and longest gap chosen, Pause / Resume, Step and Stop, and the progress as it goes.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <memory>

#include "replay/replayer.h"
#include "session/session.h"

namespace tarv::app {

class ReplayDlg final : public QDialog {
  Q_OBJECT

 public:
  ReplayDlg(Session& session, QWidget* parent = nullptr);
  ~ReplayDlg() override;

  // Reads `path` with the filter and direction shown; false (and says why) when it cannot.
  bool Load(const QString& path);
  const ReplayLog* Log() const { return log_.get(); }
  bool Replaying() const { return replayer_ && replayer_->Running(); }
  void reject() override;  // Close, Escape, the close box: the replay stops

 private:
  QWidget* BuildLogRow();
  QWidget* BuildOptions();
  QWidget* BuildControls();
  QPushButton* Button(const char* id, const QString& text, void (ReplayDlg::*slot)());
  void Browse();
  void Reload();
  void Start();
  void PauseOrResume();
  void Step();
  void Stop();
  void Ended(SendingEnd end);
  void ShowProgress();
  void UpdateButtons();
  ReplayOptions Options() const;

  Session& session_;
  std::shared_ptr<ReplayLog> log_;
  std::unique_ptr<Replayer> replayer_;
  QString path_;
  QLineEdit* file_;
  QLabel* summary_;
  QLineEdit* filter_;
  QComboBox* direction_;
  QDoubleSpinBox* speed_;
  QSpinBox* loops_;
  QCheckBox* shortenGaps_;
  QDoubleSpinBox* maxGap_;
  QProgressBar* bar_;
  QLabel* progress_;
  QPushButton *browse_, *start_, *pause_, *step_, *stop_;
  QTimer ticker_;
};

}  // namespace tarv::app
