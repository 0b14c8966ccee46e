/*
 * Two commands that deal with gateways directly: one broadcasts a search and lists what answered,
 * the other takes over a gateway's settings and can write a new baud rate. Both check their
 * arguments before any network traffic and return 2 for bad ones. The second works through a
 * Session whose questions are answered in advance from the command line, so it runs without a
 * person present.
 */
#include <cstdio>

#include "cli_args.h"
#include "cli_link.h"
#include "cli_user_side.h"
#include "commands.h"
#include "gateway_config/discovery.h"
#include "gateway_config/gateway_exchange.h"
#include "net/socket.h"
#include "session/session.h"

namespace tarv::cli {

const char* const kDiscoverHelp = R"(usage: tarv-cli discover [--address A] [--port P]

Searches for gateways: sends the discovery request to A (255.255.255.255, the local network's
broadcast) on UDP port P (18800), up to five times until one answers, and prints what answered.
Use --address 127.255.255.255 to search this machine only (e.g. for tarv-gateway-sim).
The exit status is 0 when a gateway answered.
)";

const char* const kGatewayHelp =
    R"(usage: tarv-cli gateway --gateway IP [--config-port P] [--switch-to-tcp-server]
                        [--baud RATE] [--restart] [--restart-wait-ms N]

Reads the configuration of the gateway at IP (TCP port P, 18801) and prints the link settings
and the baud rate Tarv takes over from it.
  --switch-to-tcp-server  when the gateway is not a TCP server, switch it (and restart it)
  --baud RATE             then write a new baud rate: 10K 20K 50K 100K 125K 250K 500K 1000K
  --restart               restart the gateway after the baud rate was written
  --restart-wait-ms N     how long to wait for a restart (10100)
The exit status is 0 only when everything asked for succeeded.
)";

namespace {

// Gives the status for bad arguments, so that a caller can print and return in one statement.
int Usage(const char* command, const std::string& message) {
  std::fprintf(stderr, "tarv-cli %s: %s (see --help)\n", command, message.c_str());
  return 2;
}

}  // namespace

int DiscoverCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {}, {"--address", "--port"});
  std::uint16_t port = kDiscoveryPort;
  if (!args.Error().empty()) return Usage("discover", args.Error());
  if (!args.Number("--port", port)) return Usage("discover", "bad --port");
  const std::string address = args.Get("--address", "255.255.255.255");
  if (!net::ParseIpv4(address)) return Usage("discover", "bad --address");
  DiscoverySearch search(address, port);
  // The pass itself does the work, so the body is empty. The devices are read only once a pass
  // reports that the search has finished.
  while (!search.RunDiscoveryPass().finished) {}
  // The widths here and in the row format below must stay the same for the columns to line up.
  // They are minimum widths: a longer text is not cut but pushes the rest of its row to the right.
  std::printf("%-4s %-20s %-14s %-16s %-18s %-8s %-17s %s\n", "No.", "Serial Number", "Device",
              "IP Address", "MAC Address", "Version", "Password Setting", "Status");
  for (const CEquipment& d : search.Devices()) {
    std::printf("%-4s %-20s %-14s %-16s %-18s %-8s %-17s %s\n", d.rowNumber.c_str(),
                d.serialNumber.c_str(), d.device.c_str(), d.ipAddress.c_str(), d.macAddress.c_str(),
                d.version.c_str(), d.passwordSetting.c_str(), d.status.c_str());
  }
  // The header is on stdout by now even when nothing answered; this message goes to stderr and the
  // status becomes 1.
  if (search.Devices().empty()) std::fprintf(stderr, "tarv-cli: no gateway answered\n");
  return search.Devices().empty() ? 1 : 0;
}

int GatewayCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {"--switch-to-tcp-server", "--restart"},
                  {"--gateway", "--config-port", "--baud", "--restart-wait-ms"});
  if (!args.Error().empty()) return Usage("gateway", args.Error());
  const std::string address = args.Get("--gateway");
  if (!net::ParseIpv4(address)) return Usage("gateway", "--gateway needs an IPv4 address");
  SessionOptions options;
  unsigned waitMs = 10100;
  if (!args.Number("--config-port", options.exchange.configPort))
    return Usage("gateway", "bad --config-port");
  if (!args.Number("--restart-wait-ms", waitMs)) return Usage("gateway", "bad --restart-wait-ms");
  std::optional<std::uint8_t> code;
  if (args.Has("--baud")) {
    // Looked up before the session exists, so a mistyped rate ends the command before the gateway
    // is contacted.
    code = BaudRateCode(args.Get("--baud"));
    if (!code) return Usage("gateway", "--baud takes 10K 20K 50K 100K 125K 250K 500K or 1000K");
  }
  // The answers to the two questions the session may ask. Without its option a question is
  // answered No, so neither the switch to TCP server nor the restart is agreed to unless the
  // command line asks for it.
  CliUserSide user(
      {{Str::AskSwitchMode, args.Has("--switch-to-tcp-server") ? Answer::Yes : Answer::No},
       {Str::BaudRateModifiedRestart, args.Has("--restart") ? Answer::Yes : Answer::No}},
      std::chrono::milliseconds(waitMs));
  NoTable table;
  Session session(user, table, options);
  // Both are references into the session, so the lines printed further down show what CheckGateway
  // has filled in, not the values from before it.
  const LinkSettings& settings = session.Settings();
  const GatewayConfigState& state = session.ConfigState();
  // Has to be set before CheckGateway, which is given no address of its own.
  session.Settings().gatewayAddress = address;
  if (!session.CheckGateway()) {
    std::fprintf(stderr, "tarv-cli: the link settings were not taken over from %s\n",
                 settings.gatewayAddress.c_str());
    return 1;
  }
  // Printed before any change is made, so with --baud this shows the rate the gateway had until
  // now.
  std::printf(
      "gateway %s\nlink mode %d\ngateway port %s\nlocal port %s\ntime stamps %s\nbaud rate %s\n",
      settings.gatewayAddress.c_str(), static_cast<int>(settings.workMode),
      settings.gatewayPort.c_str(), settings.localPort.c_str(),
      settings.gatewayTimeStamps ? "on" : "off", state.currentBaudRateText.c_str());
  // Without --baud, code is empty and reading the settings was the whole task. A failed change
  // returns 1 after the settings have been printed.
  if (code) {
    if (!session.ChangeBaudRate(*code)) return 1;
    std::printf("baud rate written %s\n", args.Get("--baud").c_str());
  }
  return 0;
}

}  // namespace tarv::cli
