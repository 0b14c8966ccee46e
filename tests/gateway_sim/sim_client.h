// Plain-socket helpers for talking to the simulator in tests.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway_sim.h"
#include "net/socket.h"

namespace tarv::test {

using Bytes = std::vector<std::uint8_t>;
inline const in_addr_t kLoopback = *net::ParseIpv4("127.0.0.1");

// Options with every port free, a short restart and loopback everywhere.
inline sim::SimOptions LoopbackSim() {
  sim::SimOptions o;
  o.discoveryBind = "127.0.0.1";
  o.discoveryPort = 0;
  o.configPort = 0;
  o.dataPort = 0;
  o.restartDelayMs = 200;
  o.reportAddress = "127.0.0.1";
  o.reply.ipv4 = {127, 0, 0, 1};
  return o;
}

// A loopback port that was free a moment ago, for a side that binds it itself.
inline std::uint16_t FreePort(bool udp = false) {
  net::UniqueFd probe = udp ? net::UdpSocket() : net::TcpSocket();
  net::Bind(probe.get(), {kLoopback, 0});
  return net::LocalPort(probe.get());
}

inline net::UniqueFd ConnectTo(std::uint16_t port) {
  net::UniqueFd fd = net::TcpSocket();
  if (net::ConnectWithin(fd.get(), {kLoopback, port}, std::chrono::seconds(2)) !=
      net::ConnectResult::Connected) {
    return {};
  }
  net::SetReceiveTimeout(fd.get(), std::chrono::milliseconds(2000));
  return fd;
}

// Reads until `want` bytes arrived, the peer closed, or `timeout` passed.
inline Bytes ReadBytes(int fd, std::size_t want,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  Bytes out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  net::StopSignal never;
  std::uint8_t buffer[65536];
  while (out.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || net::WaitReadable(fd, never, left) != net::WaitResult::Ready) break;
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - out.size()), 0);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// One exchange on the configuration port: send, then read up to `replyMax` bytes.
inline Bytes Exchange(int fd, const Bytes& request, std::size_t replyMax,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) {
  net::SendAll(fd, request);
  return ReadBytes(fd, replyMax, timeout);
}

}  // namespace tarv::test
