/*
 * Lays a reply out as the 64-byte datagram whose fields ParseDiscoveryReply reads back at the same
 * offsets.
 */
#include "gateway_config/discovery_reply.h"

#include <algorithm>

#include "gateway_config/config_block.h"
#include "net/big_endian.h"

namespace tarv {

std::array<std::uint8_t, DiscoveryReply::kEncodedSize> DiscoveryReply::Encode() const {
  // Zero-filled first, so the bytes no field covers (1-2, 11-18, 29-30 and 37-63) go out as zeros.
  std::array<std::uint8_t, kEncodedSize> out{};
  out[0] = kDiscoveryCode;
  std::copy(deviceType.begin(), deviceType.end(), out.begin() + 3);
  net::WriteBig32(out.data() + 7, serialNumber);
  net::WriteBigEndian(out.data() + 19, majorVersion, 2);
  net::WriteBigEndian(out.data() + 21, minorVersion, 2);
  std::copy(mac.begin(), mac.end(), out.begin() + 23);
  std::copy(ipv4.begin(), ipv4.end(), out.begin() + 31);
  out[35] = password;
  out[36] = workingState;
  return out;
}

}  // namespace tarv
