// IPv4 TCP and UDP sockets over POSIX, as the gateway links and the simulator use them.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/stop_signal.h"
#include "net/unique_fd.h"

namespace tarv::net {

struct Endpoint {
  in_addr_t address = 0;  // network byte order
  std::uint16_t port = 0;

  sockaddr_in ToSockaddr() const;
  static Endpoint From(const sockaddr_in& address);
  std::string AddressText() const;
  bool operator==(const Endpoint&) const = default;
};

// Dotted IPv4 text to an address; nothing when the text is not one.
std::optional<in_addr_t> ParseIpv4(std::string_view text);

UniqueFd TcpSocket();
UniqueFd UdpSocket();

bool SetReceiveTimeout(int fd, std::chrono::milliseconds timeout);
bool SetSendTimeout(int fd, std::chrono::milliseconds timeout);
bool SetReuseAddress(int fd);
bool SetBroadcast(int fd);
bool SetNonBlocking(int fd, bool on);
bool Bind(int fd, const Endpoint& at);
// The port a bound socket got (for port 0), 0 on failure.
std::uint16_t LocalPort(int fd);
// A listening TCP socket at `at` (address reuse on); invalid on failure, with the errno of
// the step that failed in `error` when given.
UniqueFd Listen(const Endpoint& at, int backlog = 5, int* error = nullptr);

enum class ConnectResult { Connected, Failed, TimedOut, Stopped };
// A connect bounded by `timeout`: non-blocking connect, then a wait for writability. The
// socket is left in blocking mode.
ConnectResult ConnectWithin(int fd, const Endpoint& to, std::chrono::milliseconds timeout,
                            const StopSignal* stop = nullptr);

// Writes all of `bytes` unless the connection fails or the send time-out passes; gives how
// many bytes went (all of them on success). MSG_NOSIGNAL, so a closed peer never raises
// SIGPIPE.
std::size_t SendAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace tarv::net
