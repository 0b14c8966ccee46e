/*
 * Repeats QueryGatewayConfig on a background thread until it yields an image, time runs out or
 * Stop is called. The thread leaves its result in read_ under mutex_, and Take empties it, so an
 * image is handed out once.
 */
#include "gateway_config/gateway_reread.h"

#include <algorithm>
#include <utility>

namespace tarv {

void GatewayReread::Start(const std::string& address, ExchangeOptions exchange, Options options) {
  Stop();
  {
    std::lock_guard lock(mutex_);
    read_.reset();
  }
  // Cleared only after Stop has joined the old thread, which could otherwise miss the request and
  // keep running.
  stop_.Clear();
  // A connect that cannot be woken holds Stop (and so the session's end) for its whole wait.
  exchange.connectWait = std::min(exchange.connectWait, std::chrono::milliseconds(1000));
  thread_ = std::thread([this, address, exchange, options] { Run(address, exchange, options); });
}

void GatewayReread::Stop() {
  stop_.Request();
  if (thread_.joinable()) thread_.join();
}

std::optional<GatewayReread::Read> GatewayReread::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(read_, std::nullopt);
}

void GatewayReread::Run(std::string address, ExchangeOptions exchange, Options options) {
  const auto giveUp = std::chrono::steady_clock::now() + options.within;
  while (!stop_.Requested()) {
    if (auto image = QueryGatewayConfig(address, exchange)) {
      std::lock_guard lock(mutex_);
      read_ = Read{*image, address};
      return;
    }
    // Tested after the query, so even a zero `within` allows one try.
    if (std::chrono::steady_clock::now() >= giveUp ||
        !net::SleepUnlessStopped(stop_, options.pause)) {
      break;
    }
  }
}

}  // namespace tarv
