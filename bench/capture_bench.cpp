// Capture figures: ingest_tcp_frames_per_s, ingest_lost_frames, ingest_udp_frames_per_s,
// ingest_udp_lost_frames, udp_drop_report_exact, idle_capture_cpu_percent, stop_latency_ms.
#include <algorithm>
#include <vector>

#include "bench_support.h"
#include "net/socket.h"
#include "session/session.h"

namespace {

using namespace tarv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each figure runs a simulated gateway and a capturing session in one process and compares what
// the simulator sent with what the session kept. A run fills in the settings, starts the capture
// and lets traffic flow; the ingest and drop runs then stop the simulator, wait for the count to
// settle, and call StopCapture and Join before reading totals. Every run builds its own Rig, so
// counts start from zero. Within it the session is declared after the table, backup and user it
// refers to, and before the references taken from it; members are initialised in that order, so it
// must stay.
struct Rig {
  bench::NoTable table;
  bench::CountingBackup backup;
  bench::SilentUser user;
  Session session{user, table, bench::RetiredTo(backup)};
  MonitorLog& log = session.Log();
  LinkSettings& settings = session.Settings();
  CaptureRun* capture = &session.Capture();
  // Retired rows are freed once counted, so the log alone falls short after the first retirement.
  // With 2,000,000 rows retired and 300,000 in the log the result is 2,300,000.
  std::uint64_t Rows() const { return log.RowCount() + backup.rows; }
};

// Waits until the count stops growing for `quiet`: everything in flight has arrived.
template <typename F>
void Settle(F count, std::chrono::milliseconds quiet = 50ms) {
  std::uint64_t last = count();
  // The round limit ends the wait even if the count keeps growing: at most about 5 s at the
  // default 50 ms, or 50 s at 500 ms.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(quiet);
    const std::uint64_t now = count();
    if (now == last) return;
    last = now;
  }
}

void IngestTcp(double seconds) {
  sim::SimOptions options = bench::LoopbackSim();
  options.flatOut = true;
  options.pattern = sim::PatternKind::Random;
  sim::GatewaySim sim(options);
  std::string error;
  if (!sim.Start(error)) return (void)std::fprintf(stderr, "%s\n", error.c_str());
  Rig rig;
  rig.log.SetLineLimit("1000000");
  rig.settings = {"127.0.0.1", std::to_string(sim.DataPort()), "", WorkMode::TcpServer, false,
                  true};
  if (!rig.session.StartCapturing()) return;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  sim.Stop();  // the gateway goes quiet; what it sent is still on its way
  Settle([&] { return rig.capture->FramesReceived(); });
  // The time includes the settling, so it covers every row counted below; that adds at least one
  // 50 ms interval to the sending time.
  const double elapsed = bench::Seconds(Clock::now() - start);
  rig.capture->StopCapture();
  rig.capture->Join();
  const auto sent = static_cast<long long>(sim.FramesSent());
  std::printf("ingest_tcp_frames_per_s %.0f frames/s\n", static_cast<double>(rig.Rows()) / elapsed);
  // Both counts are made signed first, so more rows than frames sent would print as a negative
  // loss instead of wrapping to a huge number.
  std::printf("ingest_lost_frames %lld frames\n", sent - static_cast<long long>(rig.Rows()));
}

// The highest of a few rates at which nothing is lost.
void IngestUdp() {
  // Rates fall from run to run and the first one without loss ends the search. The lowest rate
  // prints its result even with loss, so the figures still appear.
  for (double rate : {800000.0, 400000.0, 200000.0, 100000.0, 50000.0, 20000.0}) {
    net::UniqueFd probe = net::UdpSocket();
    // Port 0 lets the kernel pick a free port. Session and simulator both need its number
    // beforehand, so it is read back and the probe closed before the session takes the port.
    net::Bind(probe.get(), {*net::ParseIpv4("127.0.0.1"), 0});
    const std::uint16_t port = net::LocalPort(probe.get());
    probe.Reset();
    Rig rig;
    rig.log.SetLineLimit("1000000");
    rig.settings = {"127.0.0.1", "0", std::to_string(port), WorkMode::Udp, false, true};
    // The capture starts before the simulator, since datagrams sent to a port nobody listens on
    // would count as lost.
    if (!rig.session.StartCapturing()) return;
    sim::SimOptions options = bench::LoopbackSim();
    options.mode = 4;
    options.localPort = port;
    options.rate = rate;
    // With 80 frames to a datagram, 800,000 frames per second need only 10,000 datagrams per
    // second.
    options.datagramRecords = 80;
    sim::GatewaySim sim(options);
    std::string error;
    if (!sim.Start(error)) return (void)std::fprintf(stderr, "%s\n", error.c_str());
    const auto start = Clock::now();
    std::this_thread::sleep_for(3s);
    sim.Stop();
    // Taken before settling, unlike in the TCP run, so the rate is over the sending time alone.
    const double elapsed = bench::Seconds(Clock::now() - start);
    Settle([&] { return rig.capture->FramesReceived(); });
    rig.capture->StopCapture();
    rig.capture->Join();
    const auto lost = static_cast<long long>(sim.FramesSent()) - static_cast<long long>(rig.Rows());
    if (lost == 0 || rate == 20000.0) {
      std::printf("ingest_udp_frames_per_s %.0f frames/s\n",
                  static_cast<double>(rig.Rows()) / elapsed);
      std::printf("ingest_udp_lost_frames %lld frames\n", lost);
      return;
    }
  }
}

// Flat out over UDP the kernel drops datagrams; every frame sent must be either recorded or
// among the drops the capture reports (1), never missing without a word (0).
void UdpDropReport() {
  net::UniqueFd probe = net::UdpSocket();
  net::Bind(probe.get(), {*net::ParseIpv4("127.0.0.1"), 0});
  const std::uint16_t port = net::LocalPort(probe.get());
  probe.Reset();
  Rig rig;
  rig.log.SetLineLimit("1000000");
  rig.settings = {"127.0.0.1", "0", std::to_string(port), WorkMode::Udp, false, true};
  if (!rig.session.StartCapturing()) return;
  sim::SimOptions options = bench::LoopbackSim();
  options.mode = 4;
  options.localPort = port;
  options.flatOut = true;
  options.pattern = sim::PatternKind::Random;
  options.datagramRecords = 80;
  sim::GatewaySim sim(options);
  std::string error;
  if (!sim.Start(error)) return (void)std::fprintf(stderr, "%s\n", error.c_str());
  std::this_thread::sleep_for(3s);
  sim.Stop();
  // A full socket takes a while to drain when a backup is being written meanwhile; what is
  // still queued at the stop is neither received nor dropped, so the wait is longer here.
  Settle([&] { return rig.capture->FramesReceived(); }, 500ms);
  rig.capture->StopCapture();
  rig.capture->Join();
  const CaptureCounters c = rig.capture->Counters();
  // The kernel counts datagrams, not frames, so each drop stands for 80 frames: 1,000 drops
  // account for 80,000. The factor must match datagramRecords above.
  const std::uint64_t accounted = c.framesReceived + c.kernelDrops * 80;
  std::fprintf(stderr, "udp flat out: %llu frames sent, %llu received, %llu datagrams dropped\n",
               static_cast<unsigned long long>(sim.FramesSent()),
               static_cast<unsigned long long>(c.framesReceived),
               static_cast<unsigned long long>(c.kernelDrops));
  std::printf("udp_drop_report_exact %d count\n", accounted == sim.FramesSent() ? 1 : 0);
}

void IdleCpu(double seconds) {
  sim::GatewaySim sim(bench::LoopbackSim());
  std::string error;
  if (!sim.Start(error)) return;
  Rig rig;
  rig.settings = {"127.0.0.1", std::to_string(sim.DataPort()), "", WorkMode::TcpServer, false,
                  true};
  if (!rig.session.StartCapturing()) return;
  // Read after the capture has started, so connecting is not counted. The clock sums all threads
  // of the process, the simulator's included; 0.1 s of CPU over 10 s prints 1.00.
  const double cpu0 = bench::ProcessCpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = bench::ProcessCpuSeconds() - cpu0;
  std::printf("idle_capture_cpu_percent %.2f %%\n",
              100.0 * cpu / bench::Seconds(Clock::now() - start));
}

void StopLatency() {
  sim::SimOptions options = bench::LoopbackSim();
  options.flatOut = true;
  sim::GatewaySim sim(options);
  std::string error;
  if (!sim.Start(error)) return;
  std::vector<double> latencies;
  for (int trial = 0; trial < 20; ++trial) {
    Rig rig;
    rig.settings = {"127.0.0.1", std::to_string(sim.DataPort()), "", WorkMode::TcpServer, false,
                    true};
    if (!rig.session.StartCapturing()) return;
    std::this_thread::sleep_for(50ms);  // in the middle of a burst
    const auto start = Clock::now();
    // The clock runs from the stop request until the receive thread has ended. The loop below
    // yields rather than sleeps, because a sleep would add its own length to a latency of this
    // size.
    rig.capture->StopCapture();
    while (rig.capture->ReceiveThreadRunning()) std::this_thread::yield();
    latencies.push_back(bench::Seconds(Clock::now() - start) * 1000);
  }
  // The worst of the 20 trials is reported. The vector cannot be empty here, as a failed start
  // returns earlier.
  std::printf("stop_latency_ms %.3f ms\n", *std::max_element(latencies.begin(), latencies.end()));
}

}  // namespace

// The figures run one after another, since load from another run would slow the rates and enter
// the process-wide CPU time.
int main() {
  IngestTcp(10);
  IngestUdp();
  UdpDropReport();
  IdleCpu(10);
  StopLatency();
  return 0;
}
