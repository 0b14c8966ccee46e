#include "cli_link.h"

#include <pthread.h>

#include "net/socket.h"

namespace tarv::cli {

bool ParseLinkOptions(const Args& args, LinkSettings& settings, std::string& error) {
  const std::string mode = args.Get("--mode");
  // The modes are named from this side: tcp-client connects to a gateway in TCP-server mode.
  settings.workMode = mode == "tcp-client"   ? WorkMode::TcpServer
                      : mode == "tcp-server" ? WorkMode::TcpClient
                      : mode == "udp"        ? WorkMode::Udp
                                             : WorkMode::None;
  if (settings.workMode == WorkMode::None) {
    error = "--mode must be tcp-client, tcp-server or udp";
    return false;
  }
  const std::string gateway = args.Get("--gateway");
  const std::size_t colon = gateway.find(':');
  settings.gatewayAddress = gateway.substr(0, colon);
  settings.gatewayPort = colon == std::string::npos ? "8888" : gateway.substr(colon + 1);
  std::uint16_t port = 0;
  if (!net::ParseIpv4(settings.gatewayAddress) || !ParseNumber(settings.gatewayPort, port)) {
    error = "--gateway needs ADDR[:PORT]";
    return false;
  }
  settings.localPort = args.Get("--local-port", "4001");
  if (!ParseNumber(settings.localPort, port)) {
    error = "bad --local-port";
    return false;
  }
  settings.gatewayTimeStamps = args.Has("--stamped");
  settings.gatewayChosen = true;
  return true;
}

const sigset_t& StopSignals() {
  static const sigset_t signals = [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    return s;
  }();
  return signals;
}

void BlockStopSignals() { pthread_sigmask(SIG_BLOCK, &StopSignals(), nullptr); }

}  // namespace tarv::cli
