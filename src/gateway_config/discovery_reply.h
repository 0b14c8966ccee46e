// The gateway's answer to a discovery request (big-endian numbers):
//   0 code 0x30 | 3-6 device type (0F 01 00 00: the supported gateway) | 7-10 serial number
//   19-20 major version | 21-22 minor version | 23-28 MAC | 31-34 IPv4 | 35 password (1 = set)
//   36 working state (0 run configurable, 1 configuration, 2 run not configurable, 3 update)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarv {

inline constexpr std::size_t kDiscoveryReplyBuffer = 68;
inline constexpr std::array<std::uint8_t, 4> kSupportedDeviceType = {0x0F, 0x01, 0x00, 0x00};

struct DiscoveryReply {
  std::array<std::uint8_t, 4> deviceType = kSupportedDeviceType;
  std::uint32_t serialNumber = 0;
  std::uint16_t majorVersion = 0;
  std::uint16_t minorVersion = 0;
  std::array<std::uint8_t, 6> mac{};
  std::array<std::uint8_t, 4> ipv4{};
  std::uint8_t password = 0;
  std::uint8_t workingState = 0;

  static constexpr std::size_t kEncodedSize = 64;
  std::array<std::uint8_t, kEncodedSize> Encode() const;
};

}  // namespace tarv
