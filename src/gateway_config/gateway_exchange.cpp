#include "gateway_config/gateway_exchange.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "net/socket.h"
#include "resources/string_table.h"

namespace tarv {
namespace {

void Show(UserSide& user, Str id) { user.ShowMessage(id); }

bool Send(int fd, std::span<const std::uint8_t> bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_DONTROUTE | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace

ConfigReply GatherReply(int fd, std::size_t capacity, std::size_t whole,
                        const ExchangeOptions& options) {
  ConfigReply reply;
  capacity = std::min(capacity, reply.bytes.size());
  const auto deadline = std::chrono::steady_clock::now() + options.replyPause + options.ioTimeout;
  static const net::StopSignal never;
  while (reply.size < capacity) {
    // Until the reply is whole, wait for its bytes; after that take only what is there.
    std::chrono::nanoseconds left{0};
    if (reply.size < whole) {
      left = deadline - std::chrono::steady_clock::now();
      if (left.count() <= 0) break;
    }
    if (net::WaitReadable(fd, never, left) != net::WaitResult::Ready) break;
    const ssize_t n =
        ::recv(fd, reply.bytes.data() + reply.size, capacity - reply.size, MSG_DONTWAIT);
    if (n <= 0) break;
    reply.size += static_cast<std::size_t>(n);
  }
  return reply;
}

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

void ApplyGatewayConfig(const GatewayConfigBlock& image, const std::string& address, bool whole,
                        LinkSettings& settings, GatewayConfigState& state) {
  settings.gatewayTimeStamps = image.TimeStamps();
  settings.gatewayPort = std::to_string(static_cast<std::int32_t>(image.DataPort()));
  settings.localPort = std::to_string(static_cast<std::int32_t>(image.LocalPort()));
  state.currentBaudRateText = std::string(BaudRateText(image.BaudRateCode()));
  settings.workMode = image.WorkMode();
  state.storedConfig = image;
  state.storedFrom = address;
  state.storedWhole = whole;
  state.changingToText.clear();
}

std::string BaudRateShown(const GatewayConfigState& state) {
  return state.changingToText.empty() ? state.currentBaudRateText
                                      : "changing to " + state.changingToText;
}

void ApplyRereadConfig(const GatewayConfigBlock& image, const std::string& address,
                       LinkSettings& settings, GatewayConfigState& state) {
  if (image.WorkMode() == WorkMode::TcpServer) {
    ApplyGatewayConfig(image, address, true, settings, state);
    return;
  }
  state.currentBaudRateText = std::string(BaudRateText(image.BaudRateCode()));
  state.changingToText.clear();
}

GatewayConfigBlock SwitchImage(const GatewayConfigBlock& reply) {
  GatewayConfigBlock image = reply;
  using Image = GatewayConfigBlock;
  std::fill(image.bytes.begin() + Image::kSwitchClearedFrom, image.bytes.end(), 0);
  image.bytes[Image::kCodeAt] = kWriteConfigCode;
  image.bytes[Image::kWorkModeAt] = static_cast<std::uint8_t>(WorkMode::TcpServer);
  image.SetDataPort(Image::kSwitchDataPort);
  for (const Image::FixedByte& fixed : Image::kSwitchFixedBytes)
    image.bytes[fixed.at] = fixed.value;
  return image;
}

namespace {

// Writes an image on a connection of its own and reads the answer: true when the gateway
// took it (byte 0 of the answer is 0x34). The connection closes before any question is asked,
// since a gateway may drop a connection that waits on the user.
bool WriteImage(const std::string& address, const GatewayConfigBlock& image, std::size_t replyBytes,
                UserSide& user, const ExchangeOptions& options, bool& connected) {
  net::UniqueFd fd = OpenConfigConnection(address, user, options);
  connected = fd.valid();
  if (!fd || !Send(fd.get(), image.bytes)) return false;
  return GatherReply(fd.get(), replyBytes, 1, options).bytes[0] == kWriteConfigCode;
}

// The restart on a connection of its own; false (and our message) when it could not be sent.
bool Restart(const std::string& address, UserSide& user, const ExchangeOptions& options) {
  net::UniqueFd fd = OpenConfigConnection(address, user, options);
  if (!fd) return false;
  if (!Send(fd.get(), kRestartGateway)) {
    Show(user, Str::RestartNotSent);
    return false;
  }
  return true;
}

}  // namespace

std::optional<GatewayConfigBlock> QueryGatewayConfig(const std::string& address,
                                                     const ExchangeOptions& options) {
  net::UniqueFd fd = net::TcpSocket();
  const auto ip = net::ParseIpv4(address);
  if (!fd || !ip || !net::SetReceiveTimeout(fd.get(), options.ioTimeout) ||
      !net::SetSendTimeout(fd.get(), options.ioTimeout) ||
      net::ConnectWithin(fd.get(), {*ip, options.configPort}, options.connectWait) !=
          net::ConnectResult::Connected ||
      !Send(fd.get(), kQueryConfig)) {
    return std::nullopt;
  }
  const ConfigReply reply =
      GatherReply(fd.get(), kQueryReplyBytes, GatewayConfigBlock::kSize, options);
  GatewayConfigBlock image;
  std::copy_n(reply.bytes.begin(), GatewayConfigBlock::kSize, image.bytes.begin());
  if (reply.size < GatewayConfigBlock::kSize || image.Code() != kQueryConfigCode) {
    return std::nullopt;
  }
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
  // One reply of up to 100 bytes; bytes that never came read as 0.
  const ConfigReply reply =
      GatherReply(fd.get(), kQueryReplyBytes, GatewayConfigBlock::kSize, options);
  fd.Reset();
  GatewayConfigBlock image;
  std::copy_n(reply.bytes.begin(), GatewayConfigBlock::kSize, image.bytes.begin());
  const bool whole = reply.size >= GatewayConfigBlock::kSize;
  if (image.Code() != kQueryConfigCode) {
    Show(user, Str::MonitoringFailed);
    return false;
  }
  if (image.WorkMode() == WorkMode::TcpServer) {
    ApplyGatewayConfig(image, address, whole, settings, state);
    return true;
  }
  if (user.Ask(Str::AskSwitchMode) != Answer::Yes) return false;
  // Bytes that never came would be written back as zeros over the gateway's own settings.
  if (!whole) {
    Show(user, Str::ConfigIncomplete);
    return false;
  }
  const GatewayConfigBlock switched = SwitchImage(image);
  bool connected = false;
  if (!WriteImage(address, switched, 3, user, options, connected)) {
    if (connected) Show(user, Str::SwitchFailed);
    return false;
  }
  if (!Restart(address, user, options)) return false;
  user.RunRestartWait();
  ApplyGatewayConfig(switched, address, true, settings, state);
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
  if (!state.storedWhole) {
    Show(user, Str::ConfigIncomplete);
    return false;
  }
  state.storedConfig.bytes[GatewayConfigBlock::kCodeAt] = kWriteConfigCode;
  state.storedConfig.bytes[GatewayConfigBlock::kBaudRateAt] = code;
  bool connected = false;
  if (!WriteImage(settings.gatewayAddress, state.storedConfig, 50, user, options, connected)) {
    if (connected) Show(user, Str::FailedToModifyBaudRate);
    return false;
  }
  if (user.Ask(Str::BaudRateModifiedRestart) == Answer::Yes) {
    // Set before the restart goes out: the capture it ends is told apart from a link the
    // gateway closed on its own.
    state.changingToText = std::string(BaudRateText(code));
    if (!Restart(settings.gatewayAddress, user, options)) {
      state.changingToText.clear();
      return false;
    }
    user.RunRestartWait();
  }
  return true;
}

}  // namespace tarv
