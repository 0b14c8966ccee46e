/*
 * Turns command-line arguments into link settings and lets the main thread wait for either a stop
 * signal or the end of background work. The wait depends on BlockStopSignals having run before
 * other threads start, because threads inherit the signal mask and a signalfd reports only signals
 * that are blocked. SignalEnd, called on another thread, writes to the eventfd that
 * WaitForEndOrSignal polls.
 */
#include "cli_link.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "net/socket.h"
#include "net/unique_fd.h"
#include "resources/string_table.h"

namespace tarv::cli {

// Fills settings as it goes, so after a false return they may be partly changed. gatewayChosen is
// set only once every check has passed.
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
  // Without a colon the whole text is the address and the port is 8888; ADDR:9000 gives port 9000.
  // The ports stay text in the settings, and the parsed number only serves the check.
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

void SignalEnd(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

bool WaitForEndOrSignal(int ended) {
  net::UniqueFd signalFd(::signalfd(-1, &StopSignals(), SFD_CLOEXEC));
  pollfd fds[2] = {{signalFd.get(), POLLIN, 0}, {ended, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {}
  // Nothing is read from either descriptor, so a signal stays pending and a later call returns
  // true at once. When both are ready, the signal wins.
  return (fds[0].revents & POLLIN) != 0;
}

const char* SendingEndText(SendingEnd end) {
  switch (end) {
    case SendingEnd::LinkLost: return StringText(Str::ConnectionLost).data();
    case SendingEnd::WriteCut: return StringText(Str::WriteIncomplete).data();
    case SendingEnd::LogUnreadable: return "the log could not be read again; the replay ended";
    default: return nullptr;
  }
}

}  // namespace tarv::cli
