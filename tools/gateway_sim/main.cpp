// tarv-gateway-sim: runs the stand-in gateway until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "gateway_sim.h"

// The exit code is 0 after help or a normal stop, 1 when the simulator cannot start and 2 for bad
// options. The signals are blocked before Start, since a thread takes over its creator's mask only
// when it is created.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  tarv::sim::ParseResult parsed = tarv::sim::ParseSimOptions(args);
  if (parsed.help) {
    std::fputs(tarv::sim::SimHelpText(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "tarv-gateway-sim: %s (see --help)\n", parsed.error.c_str());
    return 2;
  }

  // Every thread inherits the blocked signals; the main thread takes them with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tarv::sim::GatewaySim sim(std::move(parsed.options));
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "tarv-gateway-sim: %s\n", error.c_str());
    return 1;
  }
  // Printed after Start, when the ports are known even if the options left them to the system. The
  // flush matters when stdout is a pipe, where the line would otherwise sit in the buffer.
  std::printf("%s\n", sim.EndpointsLine().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&signals, &signal);
  // Joins the threads, so the totals printed below are final.
  sim.Stop();
  std::fprintf(stderr,
               "tarv-gateway-sim: sent %llu frames, received %llu, %llu discovery requests, "
               "%llu data connections, %llu restarts\n",
               static_cast<unsigned long long>(sim.FramesSent()),
               static_cast<unsigned long long>(sim.FramesReceived()),
               static_cast<unsigned long long>(sim.DiscoveryRequests()),
               static_cast<unsigned long long>(sim.Connections()),
               static_cast<unsigned long long>(sim.Restarts()));
  return 0;
}
