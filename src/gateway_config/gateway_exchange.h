// The configuration exchange with a gateway: read its image, take its link settings over,
// switch it to TCP-server mode when the user agrees, and change its baud rate.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/user_side.h"
#include "gateway_config/config_block.h"
#include "link/link_settings.h"
#include "net/unique_fd.h"

namespace tarv {

// What the last successful check took over; one per application.
struct GatewayConfigState {
  GatewayConfigBlock storedConfig;  // all zero until a check succeeds
  std::string currentBaudRateText;  // empty until then
  std::string storedFrom;           // the address the image was read from
  bool storedWhole = false;         // all 63 bytes of it arrived: it may be written back
  // The rate a restart after Modify is changing to, until the gateway is read again.
  std::string changingToText;
};

// The gateway's baud rate as the windows show it: the rate read, or "changing to 500K" while
// a restart changes it.
std::string BaudRateShown(const GatewayConfigState& state);

inline constexpr std::size_t kQueryReplyBytes = 100;

// One reply as read: up to 100 bytes, the rest zero.
struct ConfigReply {
  std::array<std::uint8_t, kQueryReplyBytes> bytes{};
  std::size_t size = 0;
};

struct ExchangeOptions {
  std::uint16_t configPort = kConfigPort;
  std::chrono::milliseconds connectWait{3000};
  std::chrono::milliseconds ioTimeout{1000};
  // The gateway answers within the time-out after a short pause; the reply is awaited that
  // long in all.
  std::chrono::milliseconds replyPause{300};
};

// Gathers one reply from the configuration connection: up to `capacity` bytes, waiting (the
// pause and the time-out in all) until `whole` bytes arrived, then taking what else is there
// without waiting. A gateway that hangs up or stays silent ends it early.
ConfigReply GatherReply(int fd, std::size_t capacity, std::size_t whole,
                        const ExchangeOptions& options);

// A connected socket to the gateway's configuration port, or an invalid one after the
// message (61204 or 61205) was shown.
net::UniqueFd OpenConfigConnection(const std::string& address, UserSide& user,
                                   const ExchangeOptions& options = {});

// Reads the gateway's image without a word to the user (a command that only wants to know its
// settings); nothing when it does not answer with one.
std::optional<GatewayConfigBlock> QueryGatewayConfig(const std::string& address,
                                                     const ExchangeOptions& options = {});

// Takes an image over into the link settings and the configuration state; `whole` says
// whether all of it arrived.
void ApplyGatewayConfig(const GatewayConfigBlock& image, const std::string& address, bool whole,
                        LinkSettings& settings, GatewayConfigState& state);

// The image a switch to TCP-server mode writes: mode 2, data port 8888, time stamps off.
GatewayConfigBlock SwitchImage(const GatewayConfigBlock& reply);

// Reads the gateway's image; takes its settings over when it is a TCP server, or after
// switching it when the user agrees. True when the settings were taken over. Each step runs on
// a connection of its own, closed before the user is asked anything: a gateway may drop a
// connection that sits idle. An image that did not arrive whole is never written back.
bool CheckGatewayMode(LinkSettings& settings, GatewayConfigState& state, UserSide& user,
                      const ExchangeOptions& options = {});

// The image read again after a restart: taken over as a check takes it from a TCP server;
// from a gateway in another mode only its baud rate is taken.
void ApplyRereadConfig(const GatewayConfigBlock& image, const std::string& address,
                       LinkSettings& settings, GatewayConfigState& state);

// Writes the stored image back with a new baud-rate code and offers the restart; once the
// restart is sent, the state says the rate is changing. Refuses
// (61206) unless the stored image was read from the gateway at gatewayAddress in this run, and
// (61294) when it did not arrive whole.
bool ModifyBaudRate(std::uint8_t code, const LinkSettings& settings, GatewayConfigState& state,
                    UserSide& user, const ExchangeOptions& options = {});

}  // namespace tarv
