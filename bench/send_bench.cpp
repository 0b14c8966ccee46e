// Sending figures: send_batch_frames_per_s (batches of 100 frames, 1 ms apart, to the
// simulator over TCP: frames recorded per second) and send_stop_latency_ms.
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_support.h"
#include "core/recording.h"
#include "send/transmission.h"
#include "session/session.h"

// Takes both figures from one simulator and one capturing session. A long batch run is joined
// first and gives the rate; then ten transmitters in turn are stopped while they wait, and the
// slowest stop is the one printed. Each transmitter has its own TransmissionState, which holds its
// settings and tells when its worker is done.
int main() {
  using namespace tarv;
  using Clock = std::chrono::steady_clock;
  sim::GatewaySim sim(bench::LoopbackSim());
  std::string error;
  if (!sim.Start(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  bench::SimSession parts(sim);
  Session& session = parts.session;
  const MonitorLog& log = session.Log();
  const bench::CountingBackup& backup = parts.backup;
  if (!session.StartCapturing()) return 1;

  auto state = std::make_shared<TransmissionState>();
  // 2000 sends of 100 frames make 200,000 frames.
  state->EditEntry([](FrameRow& e) {
    e.frameCount = "100";
    e.sendTimes = "2000";
    e.timeText = "1";
  });
  {
    const auto transmitter = session.MakeTransmitter(state, nullptr);
    const auto start = Clock::now();
    transmitter->StartSending(false);
    transmitter->Join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("send_batch_frames_per_s %.0f frames/s\n",
                static_cast<double>(log.RowCount() + backup.rows) / seconds);
  }

  double worst = 0;
  for (int trial = 0; trial < 10; ++trial) {
    auto waiting = std::make_shared<TransmissionState>();
    waiting->EditEntry([](FrameRow& e) {
      e.sendTimes = "1000";
      e.timeText = "1000";
    });
    const auto transmitter = session.MakeTransmitter(waiting, nullptr);
    transmitter->StartSending(false);
    // Time for the worker to get into its 1000 ms pause, so the stop has to interrupt a wait with
    // roughly 970 ms left.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The clock runs until the worker reports it is done; yielding instead of sleeping keeps a
    // sleep's length out of the figure.
    const auto start = Clock::now();
    transmitter->RequestStop();
    while (!waiting->WorkerDone()) std::this_thread::yield();
    worst =
        std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("send_stop_latency_ms %.3f ms\n", worst);
  session.StopCapturing();
  return 0;
}
