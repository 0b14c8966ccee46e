/*
 * Broadcasts a discovery request over UDP and turns the gateways' replies into display texts. Each
 * call of RunDiscoveryPass sends one request and feeds the datagrams to a fresh
 * DiscoveryPassReplies until silence or an over-long reply, then moves its devices into devices_.
 * The first pass that finds a device ends the search; otherwise the sixth call does. A finished
 * search sends nothing more until Restart is called.
 */
#include "gateway_config/discovery.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gateway_config/discovery_reply.h"
#include "net/big_endian.h"
#include "net/socket.h"
#include "resources/string_table.h"

namespace tarv {
namespace {

std::string Format(const char* format, auto... values) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, format, values...);
  return std::string(text, static_cast<std::size_t>(std::max(n, 0)));
}

std::string Text(Str id) { return std::string(StringText(id)); }

}  // namespace

// Reads up to b[36] with no length to check against, so the caller must pass at least 37 readable
// bytes; Take hands over its whole 68-byte buffer.
std::optional<CEquipment> ParseDiscoveryReply(const std::uint8_t* b, int number) {
  if (b[0] != kDiscoveryCode) return std::nullopt;
  const bool supported =
      std::equal(kSupportedDeviceType.begin(), kSupportedDeviceType.end(), b + 3);
  CEquipment e;
  e.rowNumber = Format("%2d", number);
  // Shown as a signed number: FF FF FF FF reads "-1".
  e.serialNumber = supported ? Format("%d", static_cast<std::int32_t>(net::ReadBig32(b + 7)))
                             : Text(Str::UnsupportedDevice);
  e.device = Text(supported ? Str::ModelName : Str::OtherDevice);
  e.ipAddress = Format("%d.%d.%d.%d", b[31], b[32], b[33], b[34]);
  e.macAddress = Format("%02x-%02x-%02x-%02x-%02x-%02x", b[23], b[24], b[25], b[26], b[27], b[28]);
  // Two 16-bit numbers, so 00 01 00 0A reads "1.10".
  e.version = Format("%d.%d", net::ReadBig16(b + 19), net::ReadBig16(b + 21));
  e.passwordSetting = Text(b[35] == 1 ? Str::PasswordYes : Str::PasswordNone);
  static constexpr Str kStates[] = {Str::RunModeConfigurable, Str::ConfigurationMode,
                                    Str::RunModeNotConfigurable, Str::FirmwareUpdate};
  e.status = b[36] < 4 ? Text(kStates[b[36]]) : std::string();
  return e;
}

bool DiscoveryPassReplies::Take(std::span<const std::uint8_t> received, std::size_t trueSize) {
  if (trueSize > buffer_.size()) return false;  // too long for the buffer
  if (trueSize <= 15) return true;
  std::copy_n(received.begin(), std::min(received.size(), trueSize), buffer_.begin());
  if (auto device = ParseDiscoveryReply(buffer_.data(), number_))
    devices_.push_back(std::move(*device));
  ++number_;  // a reply that is not one still takes its number
  return true;
}

DiscoverySearch::DiscoverySearch(std::string destination, std::uint16_t port)
    : destination_(std::move(destination)), port_(port) {
  // Set-up failures are silent: the search then finds nothing and ends after five passes.
  socket_ = net::UdpSocket();
  // Port 0 lets the system pick a free local port. The receive time-out is what ends a pass, as
  // recv would otherwise block forever once the replies stop.
  if (socket_ && (!net::SetBroadcast(socket_.get()) ||
                  !net::SetReceiveTimeout(socket_.get(), std::chrono::milliseconds(350)) ||
                  !net::Bind(socket_.get(), {INADDR_ANY, 0}))) {
    socket_.Reset();
  }
}

void DiscoverySearch::Restart() {
  passes_ = 0;
  progress_ = 0;
  finished_ = false;
  devices_.clear();
}

DiscoverySearch::Tick DiscoverySearch::RunDiscoveryPass() {
  if (finished_) return {true, progress_};
  // Counted before anything can fail, so a search without a socket or a valid address still ends.
  // Calls 1 to 5 raise the progress from 20 to 100; the sixth only finishes.
  if (++passes_ > kDiscoveryPasses) {
    finished_ = true;
    return {true, progress_};
  }
  progress_ = std::min(100, progress_ + 20);
  std::uint8_t buffer[kDiscoveryReplyBuffer];
  const auto to = net::ParseIpv4(destination_);
  if (!socket_ || !to) return {false, progress_};
  const sockaddr_in address = net::Endpoint{*to, port_}.ToSockaddr();
  if (::sendto(socket_.get(), kDiscoveryRequest.data(), kDiscoveryRequest.size(), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return {false, progress_};
  }
  DiscoveryPassReplies replies;
  for (;;) {
    // With MSG_TRUNC, recv returns the datagram's full length even when only 68 bytes fit, which
    // lets Take recognise an over-long reply.
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_TRUNC);
    if (n <= 0) break;  // silence
    const std::size_t size = static_cast<std::size_t>(n);
    if (!replies.Take({buffer, std::min(size, sizeof buffer)}, size)) break;
  }
  for (CEquipment& device : replies.Devices()) devices_.push_back(std::move(device));
  if (devices_.empty()) return {false, progress_};
  passes_ = kDiscoveryPasses;
  progress_ = 100;
  finished_ = true;
  return {true, progress_};
}

std::string DiscoveryDestination() {
  const char* address = std::getenv("TARV_DISCOVERY_ADDRESS");
  // A variable that is set but empty counts as unset.
  return address != nullptr && *address != '\0' ? address : "255.255.255.255";
}

}  // namespace tarv
