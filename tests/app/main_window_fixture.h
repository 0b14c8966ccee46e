// The main window on the offscreen platform, with a fake user and, where a test wants one, a
// gateway simulator.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/main_frame.h"
#include "gateway_sim.h"
#include "gateway_sim/sim_client.h"
#include "support/fakes.h"

namespace tarv::app {

// Gives each test a fresh, shown main window and drives it through its commands, as a menu click
// would. SetUp builds the frame and borrows view from it, so view is of use only until TearDown
// resets the frame. A test puts rows in the log itself, through LoadRows, or from a simulator
// begun with StartSim, then uses WaitFor, which keeps Qt's event loop turning while the rows
// arrive. TearDown stops the capture before the frame goes, and the simulator outlives both.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = std::make_unique<CMainFrame>(1.0, &user);
    frame->resize(1000, 600);
    frame->show();
    view = frame->View();
  }
  void TearDown() override {
    view->StopCapture();
    frame.reset();
  }
  bool Enabled(int command) { return frame->Action(command)->isEnabled(); }
  void Trigger(int command) { frame->Action(command)->trigger(); }
  bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    return QTest::qWaitFor(condition, ms);
  }
  void StartSim(sim::SimOptions options) {
    sim_ = std::make_unique<sim::GatewaySim>(std::move(options));
    std::string error;
    ASSERT_TRUE(sim_->Start(error)) << error;
    settings().gatewayAddress = "127.0.0.1";
    // The port is asked of the simulator after Start has succeeded, then stored as text, the form
    // the settings keep.
    settings().gatewayPort = std::to_string(sim_->DataPort());
    settings().workMode = WorkMode::TcpServer;
    settings().gatewayChosen = true;
  }
  void LoadRows(int n) {
    log().BeginLoad();
    for (int i = 0; i < n; ++i) {
      FrameRow row;
      // Numbers run from 0 to n - 1, so a row's number equals its index.
      row.number = std::to_string(i);
      log().AppendLoaded(row);
    }
    view->RefreshTable();
    WaitFor([&] { return view->Model()->rowCount() == n; });
  }
  MonitorLog& log() { return view->Log(); }
  Session& session() { return frame->GetSession(); }
  LinkSettings& settings() { return session().Settings(); }
  std::vector<int> SelectedRows() {
    std::vector<int> rows;
    for (const QModelIndex& i : view->Table()->selectionModel()->selectedRows())
      rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  test::FakeUser user;
  std::unique_ptr<CMainFrame> frame;
  CTarviskView* view = nullptr;
  std::unique_ptr<sim::GatewaySim> sim_;
};

}  // namespace tarv::app
