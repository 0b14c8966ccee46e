// The configuration exchange with a gateway: read its image, take its link settings over,
// switch it to TCP-server mode when the user agrees, and change its baud rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/user_side.h"
#include "gateway_config/config_block.h"
#include "link/link_settings.h"
#include "net/unique_fd.h"

namespace tarv {

// What the last successful check took over; one per application.
struct GatewayConfigState {
  GatewayConfigBlock storedConfig;   // all zero until a check succeeds
  std::string currentBaudRateText;   // empty until then
  std::string storedFrom;            // the address the image was read from
};

struct ExchangeOptions {
  std::uint16_t configPort = kConfigPort;
  std::chrono::milliseconds connectWait{3000};
  std::chrono::milliseconds ioTimeout{1000};
  // The gateway answers within the time-out after a short pause; the reply is awaited that
  // long in all.
  std::chrono::milliseconds replyPause{300};
};

// A connected socket to the gateway's configuration port, or an invalid one after the
// message (61204 or 61205) was shown.
net::UniqueFd OpenConfigConnection(const std::string& address, UserSide& user,
                                   const ExchangeOptions& options = {});

// Takes an image over into the link settings and the configuration state.
void ApplyGatewayConfig(const GatewayConfigBlock& image, const std::string& address,
                        LinkSettings& settings, GatewayConfigState& state);

// The image a switch to TCP-server mode writes: mode 2, data port 8888, time stamps off.
GatewayConfigBlock SwitchImage(const GatewayConfigBlock& reply);

// Reads the gateway's image; takes its settings over when it is a TCP server, or after
// switching it when the user agrees. True when the settings were taken over.
bool CheckGatewayMode(LinkSettings& settings, GatewayConfigState& state, UserSide& user,
                      const ExchangeOptions& options = {});

// Writes the stored image back with a new baud-rate code and offers the restart. Refuses
// (61206) unless the stored image was read from the gateway at gatewayAddress in this run.
bool ModifyBaudRate(std::uint8_t code, const LinkSettings& settings, GatewayConfigState& state,
                    UserSide& user, const ExchangeOptions& options = {});

}  // namespace tarv
