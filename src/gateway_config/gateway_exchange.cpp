#include "gateway_config/gateway_exchange.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "net/socket.h"
#include "resources/string_table.h"

namespace tarv {
namespace {

void Show(UserSide& user, Str id) { user.ShowMessage(static_cast<int>(id)); }

bool Send(int fd, std::span<const std::uint8_t> bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_DONTROUTE | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

// The reply to one command: up to `size` bytes, gathered until they are all there, the
// gateway hangs up, or the pause and the time-out have passed. Bytes that never came stay 0.
template <std::size_t N>
std::array<std::uint8_t, N> Reply(int fd, std::size_t size, const ExchangeOptions& options) {
  std::array<std::uint8_t, N> reply{};
  const auto deadline = std::chrono::steady_clock::now() + options.replyPause + options.ioTimeout;
  static const net::StopSignal never;
  std::size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || net::WaitReadable(fd, never, left) != net::WaitResult::Ready) break;
    const ssize_t n = ::recv(fd, reply.data() + got, size - got, MSG_DONTWAIT);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return reply;
}

}  // namespace

net::UniqueFd OpenConfigConnection(const std::string& address, UserSide& user,
                                   const ExchangeOptions& options) {
  net::UniqueFd fd = net::TcpSocket();
  if (!fd || !net::SetReceiveTimeout(fd.get(), options.ioTimeout) ||
      !net::SetSendTimeout(fd.get(), options.ioTimeout)) {
    Show(user, Str::SocketCreationFailed);
    return {};
  }
  const auto ip = net::ParseIpv4(address);
  if (!ip || net::ConnectWithin(fd.get(), {*ip, options.configPort}, options.connectWait) !=
                 net::ConnectResult::Connected) {
    Show(user, Str::ConnectionFailed);
    return {};
  }
  return fd;
}

void ApplyGatewayConfig(const GatewayConfigBlock& image, const std::string& address,
                        LinkSettings& settings, GatewayConfigState& state) {
  settings.gatewayTimeStamps = image.TimeStamps();
  settings.gatewayPort = std::to_string(static_cast<std::int32_t>(image.DataPort()));
  settings.localPort = std::to_string(static_cast<std::int32_t>(image.LocalPort()));
  state.currentBaudRateText = std::string(BaudRateText(image.BaudRateCode()));
  settings.linkMode = image.WorkMode();
  state.storedConfig = image;
  state.storedFrom = address;
}

GatewayConfigBlock SwitchImage(const GatewayConfigBlock& reply) {
  GatewayConfigBlock image = reply;
  std::fill(image.bytes.begin() + 31, image.bytes.end(), 0);
  image.bytes[0] = kWriteConfigCode;
  image.bytes[31] = 0x02;
  image.SetDataPort(8888);
  image.bytes[40] = 0x01;
  image.bytes[42] = 0x06;
  image.bytes[49] = 0x0A;
  image.bytes[51] = 0x05;
  return image;
}

bool CheckGatewayMode(LinkSettings& settings, GatewayConfigState& state, UserSide& user,
                      const ExchangeOptions& options) {
  const std::string address = settings.gatewayAddress;
  net::UniqueFd fd = OpenConfigConnection(address, user, options);
  if (!fd) return false;
  if (!Send(fd.get(), kQueryConfig)) {
    Show(user, Str::MonitoringFailedAddress);
    return false;
  }
  const auto reply = Reply<100>(fd.get(), GatewayConfigBlock::kSize, options);
  GatewayConfigBlock image;
  std::copy_n(reply.begin(), GatewayConfigBlock::kSize, image.bytes.begin());
  if (image.Code() != kQueryConfigCode) {
    fd.Reset();
    Show(user, Str::MonitoringFailed);
    return false;
  }
  if (image.WorkMode() == LinkMode::TcpClient) {
    fd.Reset();
    ApplyGatewayConfig(image, address, settings, state);
    return true;
  }
  if (user.Ask(static_cast<int>(Str::AskSwitchMode)) != Answer::Yes) return false;
  const GatewayConfigBlock switched = SwitchImage(image);
  if (!Send(fd.get(), switched.bytes) ||
      Reply<3>(fd.get(), 3, options)[0] != kWriteConfigCode) {
    fd.Reset();
    Show(user, Str::SwitchFailed);
    return false;
  }
  Send(fd.get(), kRestartGateway);  // the gateway goes away; nothing to wait for
  fd.Reset();
  user.RunRestartWait();
  ApplyGatewayConfig(switched, address, settings, state);
  return true;
}

bool ModifyBaudRate(std::uint8_t code, const LinkSettings& settings, GatewayConfigState& state,
                    UserSide& user, const ExchangeOptions& options) {
  // Never write an image that was not read from this gateway: it would overwrite the
  // gateway's settings with another gateway's, or with zeros.
  if (state.storedFrom.empty() || state.storedFrom != settings.gatewayAddress) {
    Show(user, Str::FailedToModifyBaudRate);
    return false;
  }
  state.storedConfig.bytes[0] = kWriteConfigCode;
  state.storedConfig.bytes[GatewayConfigBlock::kBaudRateAt] = code;
  net::UniqueFd fd = OpenConfigConnection(settings.gatewayAddress, user, options);
  if (!fd) return false;
  if (!Send(fd.get(), state.storedConfig.bytes) ||
      Reply<50>(fd.get(), 3, options)[0] != kWriteConfigCode) {
    Show(user, Str::FailedToModifyBaudRate);
    return false;
  }
  if (user.Ask(static_cast<int>(Str::BaudRateModifiedRestart)) == Answer::Yes) {
    Send(fd.get(), kRestartGateway);
    fd.Reset();
    user.RunRestartWait();
  }
  return true;
}

}  // namespace tarv
