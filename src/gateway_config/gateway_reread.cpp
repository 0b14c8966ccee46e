#include "gateway_config/gateway_reread.h"

#include <algorithm>
#include <utility>

namespace tarv {

void GatewayReread::Start(const std::string& address, ExchangeOptions exchange, Options options) {
  Stop();
  {
    std::lock_guard lock(mutex_);
    read_.reset();
    running_ = true;
  }
  stop_.Clear();
  // A connect that cannot be woken holds Stop (and so the session's end) for its whole wait.
  exchange.connectWait = std::min(exchange.connectWait, std::chrono::milliseconds(1000));
  thread_ = std::thread([this, address, exchange, options] { Run(address, exchange, options); });
}

void GatewayReread::Stop() {
  stop_.Request();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  running_ = false;
}

std::optional<GatewayReread::Read> GatewayReread::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(read_, std::nullopt);
}

bool GatewayReread::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void GatewayReread::Run(std::string address, ExchangeOptions exchange, Options options) {
  const auto giveUp = std::chrono::steady_clock::now() + options.within;
  while (!stop_.Requested()) {
    if (auto image = QueryGatewayConfig(address, exchange)) {
      std::lock_guard lock(mutex_);
      read_ = Read{*image, address};
      running_ = false;
      return;
    }
    if (std::chrono::steady_clock::now() >= giveUp ||
        !net::SleepUnlessStopped(stop_, options.pause)) {
      break;
    }
  }
  std::lock_guard lock(mutex_);
  running_ = false;
}

}  // namespace tarv
