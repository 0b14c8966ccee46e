// A gateway's replies as bytes from the network: a discovery reply as it lands in the 68-byte
// buffer, and a configuration reply as it lands in the 100-byte one. Never a crash, and the
// texts always of their documented forms.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "gateway_config/discovery.h"
#include "gateway_config/gateway_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 68> discovery{};
  std::copy_n(data, std::min(size, discovery.size()), discovery.begin());
  const int number = size > 0 ? data[0] : 1;
  if (auto device = tarv::ParseDiscoveryReply(discovery.data(), number)) {
    if (device->macAddress.size() != 17 || device->ipAddress.size() > 15) std::abort();
  } else if (discovery[0] == 0x30) {
    std::abort();
  }

  tarv::GatewayConfigBlock image;
  std::copy_n(data, std::min(size, image.bytes.size()), image.bytes.begin());
  tarv::LinkSettings settings;
  tarv::GatewayConfigState state;
  tarv::ApplyGatewayConfig(image, "10.0.0.1", size >= image.bytes.size(), settings, state);
  if (settings.workMode != image.WorkMode() || state.currentBaudRateText.empty() ||
      tarv::SwitchImage(image).WorkMode() != tarv::WorkMode::TcpServer) {
    std::abort();
  }
  return 0;
}
