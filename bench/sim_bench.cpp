// sim_tcp_frames_per_s: the simulator flat out over loopback TCP into a reader that only
// counts bytes.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>

#include "gateway_sim.h"

// Starts a simulator on loopback, connects to its data port and reads for about five seconds,
// keeping nothing but a byte count. The count becomes frames at 13 bytes each.
int main() {
  using Clock = std::chrono::steady_clock;
  tarv::sim::SimOptions options;
  options.discoveryBind = "127.0.0.1";
  // Port 0 lets the system choose free ports; the real one is asked of DataPort() after Start.
  options.discoveryPort = options.configPort = options.dataPort = 0;
  options.flatOut = true;
  tarv::sim::GatewaySim sim(options);
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "sim_bench: %s\n", error.c_str());
    return 1;
  }
  tarv::net::UniqueFd fd = tarv::net::TcpSocket();
  if (tarv::net::ConnectWithin(fd.get(), {*tarv::net::ParseIpv4("127.0.0.1"), sim.DataPort()},
                               std::chrono::seconds(2)) != tarv::net::ConnectResult::Connected) {
    std::fprintf(stderr, "sim_bench: cannot connect\n");
    return 1;
  }
  static std::uint8_t buffer[1 << 20];
  std::uint64_t bytes = 0;
  const auto start = Clock::now();
  // The end is checked only between reads, so the rate uses the time measured after the loop.
  const auto end = start + std::chrono::seconds(5);
  while (Clock::now() < end) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes += static_cast<std::uint64_t>(n);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Whole-number division drops a frame cut off at the end: 27 bytes count as 2 frames.
  std::printf("sim_tcp_frames_per_s %.0f frames/s\n", static_cast<double>(bytes / 13) / seconds);
  fd.Reset();
  sim.Stop();
  return 0;
}
