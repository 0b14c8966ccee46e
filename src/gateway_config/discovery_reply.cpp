#include "gateway_config/discovery_reply.h"

#include <algorithm>

#include "gateway_config/config_block.h"

namespace tarv {

std::array<std::uint8_t, DiscoveryReply::kEncodedSize> DiscoveryReply::Encode() const {
  std::array<std::uint8_t, kEncodedSize> out{};
  out[0] = kDiscoveryCode;
  std::copy(deviceType.begin(), deviceType.end(), out.begin() + 3);
  for (int i = 0; i < 4; ++i) out[7 + i] = static_cast<std::uint8_t>(serialNumber >> (24 - 8 * i));
  out[19] = static_cast<std::uint8_t>(majorVersion >> 8);
  out[20] = static_cast<std::uint8_t>(majorVersion);
  out[21] = static_cast<std::uint8_t>(minorVersion >> 8);
  out[22] = static_cast<std::uint8_t>(minorVersion);
  std::copy(mac.begin(), mac.end(), out.begin() + 23);
  std::copy(ipv4.begin(), ipv4.end(), out.begin() + 31);
  out[35] = password;
  out[36] = workingState;
  return out;
}

}  // namespace tarv
