// Which gateway to use and how: one per application, touched on the GUI thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarv {

// The gateway's own working-mode codes.
enum LinkMode : std::int32_t { TcpClient = 2, TcpServer = 3, Udp = 4 };

struct LinkSettings {
  std::string gatewayAddress;  // dotted IPv4
  std::string gatewayPort;     // as typed or taken from the gateway; read by its leading digits
  std::string localPort;
  std::int32_t linkMode = 0;
  bool gatewayTimeStamps = false;
  bool gatewayChosen = false;
};

}  // namespace tarv
