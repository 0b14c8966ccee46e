// Which gateway to use and how: one per application, touched on the GUI thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarv {

// The gateway's work modes by the codes its configuration image stores, named from the
// gateway's side: in TcpServer mode Tarv connects to the gateway, in TcpClient mode the gateway
// connects to Tarv. An image may hold any other code; no link opens in it.
enum class WorkMode : std::uint8_t { None = 0, TcpServer = 2, TcpClient = 3, Udp = 4 };

struct LinkSettings {
  std::string gatewayAddress;  // dotted IPv4
  std::string gatewayPort;     // as typed or taken from the gateway; read by its leading digits
  std::string localPort;
  WorkMode workMode = WorkMode::None;
  bool gatewayTimeStamps = false;
  bool gatewayChosen = false;
};

}  // namespace tarv
