// GUI figures, offscreen: table_refresh_1m_ms, gui_open_1m_s, gui_find_all_1m_matches_ms,
// by_id_refresh_ms (2,048 identifiers),
// gui_event_latency_p99_ms with both traffic views shown and a display filter showing 1% of the
// rows (and gui_capture_frames_per_s, the rate the app captured at meanwhile).
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <QChartView>
#include <QPushButton>
#include <QScrollBar>
#include "app/bus_view.h"
#include "app/by_id_view.h"
#include "app/find_dlg.h"
#include "app/main_frame.h"
#include "app/signals_plot.h"
#include "bench_support.h"
#include "files/capture_file.h"

namespace {

using namespace tarv;
using Clock = std::chrono::steady_clock;

void ProcessUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void TableRefresh(app::CMainFrame& frame) {
  MonitorLog& log = frame.View()->Log();
  log.SetLineLimit("1000001");
  {
    auto locked = log.Lock();
    for (std::uint32_t i = 0; i < 1000000; ++i) {
      locked.AppendFrame(Direction::Receive, TimeStamp::Interval(i),
                         CanFrame{i & 0x7FF, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}});
    }
  }
  // A refresh as a capture makes it: the log holds 1,000,000 rows, the table shows all but the
  // last 600, and the refresh adds them, scrolls to the newest and repaints. And the whole
  // million at once, as after opening a file.
  auto refresh = [&](int shown) {
    std::vector<double> times;
    for (int trial = 0; trial < 7; ++trial) {
      frame.View()->SetTableRowCount(0);
      ProcessUntil([&] { return frame.View()->Model()->rowCount() == 0; });
      frame.View()->SetTableRowCount(static_cast<std::uint32_t>(shown));
      ProcessUntil([&] { return frame.View()->Model()->rowCount() == shown; });
      QCoreApplication::processEvents();
      const auto start = Clock::now();
      frame.View()->RefreshTable();
      ProcessUntil([&] { return frame.View()->Model()->rowCount() == 1000000; });
      QCoreApplication::processEvents();  // the repaint it caused
      times.push_back(bench::Seconds(Clock::now() - start) * 1000);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  std::printf("table_refresh_1m_ms %.2f ms\n", refresh(1000000 - 600));
  std::printf("table_fill_1m_ms %.2f ms\n", refresh(0));
}

// Open of a 1,000,000-row capture file from the menu, until the table shows its last row.
void OpenMillion(app::CMainFrame& frame, bench::SilentUser& user,
                 const std::filesystem::path& dir) {
  MonitorLog& log = frame.View()->Log();
  user.openFile = (dir / "open-1m.txt").string();
  {
    // The same file as capture_read_1m_s reads.
    MonitorLog varied;
    varied.SetLineLimit("1000001");
    bench::RecordVariedFrames(varied, 1000000);
    if (!WriteActiveRows(varied, user.openFile, "192.168.1.100").ok) return;
  }
  std::vector<double> times;
  for (int trial = 0; trial < 3; ++trial) {
    log.Reset();
    frame.View()->SetTableRowCount(0);
    ProcessUntil([&] { return frame.View()->Model()->rowCount() == 0; });
    const auto start = Clock::now();
    frame.View()->Open();
    QScrollBar* bar = frame.View()->Table()->verticalScrollBar();
    ProcessUntil([&] {
      return frame.View()->Model()->rowCount() == 1000000 && bar->value() == bar->maximum();
    });
    QCoreApplication::processEvents();  // the repaint
    times.push_back(bench::Seconds(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  std::printf("gui_open_1m_s %.3f s\n", times[times.size() / 2]);
  std::filesystem::remove(user.openFile);
}

// Find All over 1,000,000 rows that all match, until the result list holds them all.
void FindAllMillion(app::CMainFrame& frame, LinkSettings& settings, bench::SilentUser& user) {
  MonitorLog& log = frame.View()->Log();
  log.BeginLoad();
  {
    auto locked = log.Lock();
    for (std::uint32_t i = 0; i < 1000000; ++i) {
      locked.AppendFrame(Direction::Receive, TimeStamp::Interval(i),
                         CanFrame{i & 0x7FF, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}});
    }
  }
  std::vector<double> times;
  for (int trial = 0; trial < 3; ++trial) {
    FindSettings find;
    find.content = "01 02 03 04 05 06 07 08";
    app::CFindDlg dialog(find, log, settings, user, {}, {}, {}, &frame);
    dialog.show();
    QCoreApplication::processEvents();
    auto* button = dialog.findChild<QPushButton*>("1012");
    const auto start = Clock::now();
    button->click();
    ProcessUntil([&] { return !dialog.Searching() && dialog.Results().size() == 1000000; });
    QCoreApplication::processEvents();  // the repaint
    times.push_back(bench::Seconds(Clock::now() - start) * 1000);
  }
  std::sort(times.begin(), times.end());
  std::printf("gui_find_all_1m_matches_ms %.1f ms\n", times[times.size() / 2]);
  log.Reset();
  frame.View()->SetTableRowCount(0);
  ProcessUntil([&] { return frame.View()->Model()->rowCount() == 0; });
}

// Events posted to the GUI thread while it shows a flat-out capture: how late they run. One
// stall of the machine in a five-second trial decides its p99, so the figure is the median of
// three trials, as the other GUI figures are medians.
struct LatencyTrial {
  double p99Ms = 0;
  double framesPerSecond = 0;
};

LatencyTrial EventLatencyTrial(app::CMainFrame& frame) {
  frame.View()->StartCapture();
  std::vector<double> latencies;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    while (!done) {
      const auto sent = Clock::now();
      QMetaObject::invokeMethod(
          &frame,
          [&latencies, sent] { latencies.push_back(bench::Seconds(Clock::now() - sent) * 1000); },
          Qt::QueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  const std::uint64_t before = frame.View()->Capture().FramesReceived();
  // The application's own event loop, which sleeps while it has nothing to do: a loop that
  // polls instead competes with the capture's threads for the processor.
  QEventLoop loop;
  QTimer::singleShot(std::chrono::seconds(5), &loop, &QEventLoop::quit);
  loop.exec();
  const std::uint64_t frames = frame.View()->Capture().FramesReceived() - before;
  const double elapsed = bench::Seconds(Clock::now() - start);
  done = true;
  poster.join();
  frame.View()->StopCapture();
  frame.View()->Capture().Join();
  QCoreApplication::processEvents();
  std::fprintf(stderr, "latency trial: the filter showed %d of %u rows\n",
               frame.View()->ShownRows(), frame.View()->Log().RowCount());
  std::sort(latencies.begin(), latencies.end());
  return {latencies[latencies.size() * 99 / 100], static_cast<double>(frames) / elapsed};
}

// The Frames by ID view's refresh with 2,048 live identifiers: the snapshot, the model's update
// and the repaint of what shows.
void ByIdRefresh(app::CMainFrame& frame) {
  Traffic& traffic = frame.GetSession().LiveTraffic();
  traffic.Clear();
  for (int round = 0; round < 4; ++round) {
    for (std::uint32_t key = 0; key < 2048; ++key) {
      const CanFrame f{key < 1024 ? key : 0x18000000 + key,
                       key >= 1024,
                       false,
                       8,
                       {static_cast<std::uint8_t>(round), 1, 2, 3, 4, 5, 6, 7}};
      {
        const FrameRecord r{f, Direction::Receive, ReceiveClockNs(), std::nullopt, std::nullopt};
        traffic.Add({&r, 1});
      }
    }
  }
  app::FramesByIdDock* dock = frame.ById();
  dock->show();
  QCoreApplication::processEvents();
  std::vector<double> times;
  for (int trial = 0; trial < 30; ++trial) {
    const CanFrame f{7, false, false, 8, {static_cast<std::uint8_t>(trial)}};
    {
      const FrameRecord r{f, Direction::Receive, ReceiveClockNs(), std::nullopt, std::nullopt};
      traffic.Add({&r, 1});
    }
    const auto start = Clock::now();
    dock->Refresh();
    dock->Table()->viewport()->repaint();
    times.push_back(bench::Seconds(Clock::now() - start) * 1000);
  }
  std::sort(times.begin(), times.end());
  std::printf("by_id_refresh_ms %.2f ms\n", times[times.size() / 2]);
  dock->hide();
  traffic.Clear();
}

// The Signals window redrawing a plot of 1,000,000 samples of one signal over the whole
// capture: the reduction to the chart's pixel columns, the series and the repaint.
void PlotRedraw(app::CMainFrame& frame, const std::filesystem::path& home) {
  Session& session = frame.GetSession();
  const std::string dbc = (home / "plot.dbc").string();
  std::ofstream(dbc) << "BO_ 291 Engine: 8 Ecu\n SG_ Speed : 0|16@1+ (0.25,0) [0|0] \"rpm\" Ecu\n";
  if (!session.LoadDbcFile(dbc).loaded) return (void)std::fprintf(stderr, "no DBC\n");
  for (std::uint32_t i = 0; i < 1'000'000; ++i) {
    const auto v = static_cast<std::uint16_t>((i * 37) ^ (i >> 3));
    session.Signals().Add(
        CanFrame{291,
                 false,
                 false,
                 8,
                 {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}},
        std::int64_t{i} * 1'000'000);
  }
  app::SignalsWindow window(session);
  window.resize(1200, 700);
  window.show();
  window.Pick("Engine", "Speed");
  window.WholeCapture()->setChecked(true);
  window.Redraw();  // reads the samples once
  QCoreApplication::processEvents();
  std::vector<double> times;
  for (int trial = 0; trial < 20; ++trial) {
    const auto start = Clock::now();
    window.Redraw();
    window.Views()[0]->viewport()->repaint();
    times.push_back(bench::Seconds(Clock::now() - start) * 1000);
  }
  std::sort(times.begin(), times.end());
  std::printf("plot_redraw_1m_ms %.2f ms\n", times[times.size() / 2]);
  window.hide();
  session.UnloadDbcFiles();
}

void EventLatency(app::CMainFrame& frame, LinkSettings& settings) {
  sim::SimOptions options = bench::LoopbackSim();
  options.flatOut = true;
  sim::GatewaySim sim(options);
  std::string error;
  if (!sim.Start(error)) return (void)std::fprintf(stderr, "%s\n", error.c_str());
  settings = {"127.0.0.1", std::to_string(sim.DataPort()), "", WorkMode::TcpServer, false, true};
  frame.View()->Log().SetLineLimit("1000000");
  // With both traffic views shown, refreshing ten times a second, and a display filter that
  // shows about 1% of the simulator's counting pattern (20 of its 1,536 standard identifiers).
  frame.ById()->show();
  frame.Bus()->show();
  frame.View()->Filters()->SetText("0-1A");
  std::vector<LatencyTrial> trials;
  for (int trial = 0; trial < 3; ++trial) trials.push_back(EventLatencyTrial(frame));
  const auto median = [&](auto member) {
    std::vector<double> values;
    for (const LatencyTrial& t : trials) values.push_back(t.*member);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  for (const LatencyTrial& t : trials)
    std::fprintf(stderr, "latency trial: p99 %.2f ms\n", t.p99Ms);
  std::printf("gui_event_latency_p99_ms %.2f ms\n", median(&LatencyTrial::p99Ms));
  std::printf("gui_capture_frames_per_s %.0f frames/s\n", median(&LatencyTrial::framesPerSecond));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const auto home =
      std::filesystem::temp_directory_path() / ("tarv-gui-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("TARV_HOME", home.c_str(), 1);
  QApplication app(argc, argv);
  bench::SilentUser user;
  app::CMainFrame frame(1.0, &user);
  LinkSettings& settings = frame.GetSession().Settings();
  frame.resize(1200, 800);
  frame.show();
  QCoreApplication::processEvents();
  TableRefresh(frame);
  OpenMillion(frame, user, home);
  FindAllMillion(frame, settings, user);
  ByIdRefresh(frame);
  PlotRedraw(frame, home);
  EventLatency(frame, settings);
  frame.View()->Backup().Wait();
  std::error_code error;
  std::filesystem::remove_all(home, error);
  return 0;
}
