// Reading a gateway again after it restarted with a new baud rate. The restart takes the
// gateway away for several seconds, so the read runs beside the caller and keeps trying until
// the gateway answers or the time allowed has passed.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gateway_config/config_block.h"
#include "gateway_config/gateway_exchange.h"
#include "net/stop_signal.h"

namespace tarv {

class GatewayReread {
 public:
  struct Options {
    std::chrono::milliseconds pause{500};     // between two tries
    std::chrono::milliseconds within{60000};  // gives up after this long
  };
  GatewayReread() = default;
  ~GatewayReread() { Stop(); }
  GatewayReread(const GatewayReread&) = delete;
  GatewayReread& operator=(const GatewayReread&) = delete;

  // Starts reading `address` (a read under way is given up first).
  void Start(const std::string& address, ExchangeOptions exchange, Options options);
  void Start(const std::string& address, ExchangeOptions exchange) {
    Start(address, std::move(exchange), Options{});
  }
  void Stop();
  // The image read, once, with the address it was read from; nothing while the gateway has
  // not answered yet.
  struct Read {
    GatewayConfigBlock image;
    std::string address;
  };
  std::optional<Read> Take();

 private:
  void Run(std::string address, ExchangeOptions exchange, Options options);

  net::StopSignal stop_;
  std::mutex mutex_;
  std::optional<Read> read_;
  std::thread thread_;
};

}  // namespace tarv
