// GatewaySim: the stand-in gateway, in-process. Three endpoints, each on a thread of its own:
// discovery (UDP), configuration (TCP, one connection at a time) and the data link in the
// work mode of the current configuration image.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/socket.h"
#include "sim_options.h"
#include "traffic.h"

namespace tarv::sim {

class GatewaySim {
 public:
  explicit GatewaySim(SimOptions options);
  ~GatewaySim();
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;

  // Binds every endpoint and starts the threads; false with a message when an endpoint
  // cannot be opened.
  bool Start(std::string& error);
  void Stop();

  std::uint16_t DiscoveryPort() const { return discoveryPort_; }
  std::uint16_t ConfigPort() const { return configPort_; }
  // The data link's port as bound now (0 while it is down or in TCP-client mode).
  std::uint16_t DataPort() const { return dataPort_.load(); }
  std::string EndpointsLine() const;

  GatewayConfigBlock Image() const;
  std::uint64_t FramesSent() const { return framesSent_.load(); }
  std::uint64_t FramesReceived() const { return framesReceived_.load(); }
  std::uint64_t DiscoveryRequests() const { return discoveryRequests_.load(); }
  std::uint64_t Connections() const { return connections_.load(); }
  std::uint64_t Restarts() const { return restarts_.load(); }
  bool LinkUp() const { return linkUp_.load(); }

 private:
  struct Link;
  bool OpenLink(Link& link, std::string& error);
  void DiscoveryLoop();
  void ConfigLoop();
  bool ServeConfigConnection(int fd);
  void Restart();
  void StartLinkThread();
  void LinkLoop(Link link);
  void ServeStream(int fd);
  void ServeDatagrams(int fd, int foreignFd);
  std::size_t FramesDue(std::chrono::steady_clock::time_point now) const;
  int MsUntilNextFrame(std::chrono::steady_clock::time_point now) const;
  void AppendRecords(std::vector<std::uint8_t>& out, std::size_t frames, bool stamped);
  void Received(std::span<const std::uint8_t> records);

  SimOptions options_;
  net::StopSignal stop_;
  net::StopSignal linkStop_;

  mutable std::mutex imageMutex_;
  GatewayConfigBlock image_;
  std::optional<GatewayConfigBlock> pending_;

  net::UniqueFd discoveryFd_;
  net::UniqueFd configListener_;
  std::uint16_t discoveryPort_ = 0;
  std::uint16_t configPort_ = 0;
  std::atomic<std::uint16_t> dataPort_{0};
  std::atomic<bool> linkUp_{false};

  FrameGenerator generator_;
  std::chrono::steady_clock::time_point linkStart_;  // time stamps count from here
  std::chrono::steady_clock::time_point paceStart_;  // the rate counts from here
  std::uint64_t pacedFrames_ = 0;

  std::FILE* receivedFile_ = nullptr;
  std::atomic<std::uint64_t> framesSent_{0};
  std::atomic<std::uint64_t> framesReceived_{0};
  std::atomic<std::uint64_t> discoveryRequests_{0};
  std::atomic<std::uint64_t> connections_{0};
  std::atomic<std::uint64_t> restarts_{0};

  std::jthread discoveryThread_;
  std::jthread configThread_;
  std::jthread linkThread_;
};

}  // namespace tarv::sim
