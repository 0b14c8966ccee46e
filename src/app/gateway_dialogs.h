// The gateway dialogs: Searching Devices, Change Baud Rate and the restart wait.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <functional>
#include <thread>

#include "gateway_config/discovery.h"
#include "gateway_config/gateway_exchange.h"
#include "link/link_settings.h"
#include "session/session.h"

namespace tarv::app {

// "Searching Devices...": runs the discovery as it opens and lets the user pick a gateway.
// Each pass runs on a worker so the window stays responsive while replies are collected.
class search final : public QDialog {
  Q_OBJECT

 public:
  search(LinkSettings& settings, const DiscoveryTarget& target, double displayScale,
         QWidget* parent = nullptr);
  ~search() override;

  bool GatewayPicked() const { return gatewayPicked_; }
  bool Searching() const { return timer_.isActive() || worker_.joinable(); }
  QTableWidget* List() const { return list_; }
  void accept() override;
  void reject() override;

 private:
  void StartSearch();
  void Tick();
  void PassDone(DiscoverySearch::Tick tick);
  void Fill();

  LinkSettings& settings_;
  DiscoverySearch discovery_;
  QTableWidget* list_;
  QPushButton* ok_;
  QPushButton* refresh_;
  QLabel* status_;
  QProgressBar* progress_;
  QTimer timer_;
  std::jthread worker_;
  bool gatewayPicked_ = false;
};

// "Restarting, please wait": 101 ticks of the timer, then it closes; the user cannot close it.
class CdlgWaiting final : public QDialog {
  Q_OBJECT

 public:
  explicit CdlgWaiting(QWidget* parent = nullptr, int tickMs = 100);
  void reject() override {}  // Escape and the close box do nothing

 private:
  QProgressBar* progress_;
  QTimer timer_;
  int ticks_ = 0;
};

// "Change Baud Rate": the new rate, Modify, and Start capturing.
class AlterBaudRate final : public QDialog {
  Q_OBJECT

 public:
  AlterBaudRate(Session& session, std::function<void()> startCapturing, QWidget* parent = nullptr);
  std::uint8_t SelectedCode() const { return code_; }

 private:
  Session& session_;
  std::uint8_t code_ = kDefaultBaudRateCode;
};

}  // namespace tarv::app
