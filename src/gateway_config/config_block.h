// The gateway's 63-byte configuration image and the codes of its configuration protocol: every
// offset of the image and every code is named here.
//
//   byte 0      command or reply code (0x33 query reply, 0x34 write)
//   byte 28     baud-rate code (kBaudRates)
//   byte 31     work mode (WorkMode: 2 TCP server, 3 TCP client, 4 UDP)
//   bytes 32-35 the gateway's data port, big-endian
//   bytes 43-46 the monitor's own port (TCP-client and UDP modes), big-endian
//   byte 47     non-zero: records carry a 4-byte time stamp
// Every other byte is the gateway's own and is carried unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "link/link_settings.h"
#include "net/big_endian.h"

namespace tarv {

inline constexpr std::uint16_t kDiscoveryPort = 18800;
inline constexpr std::uint16_t kConfigPort = 18801;

inline constexpr std::uint8_t kDiscoveryCode = 0x30;
inline constexpr std::uint8_t kQueryConfigCode = 0x33;
inline constexpr std::uint8_t kWriteConfigCode = 0x34;
inline constexpr std::uint8_t kRestartCode = 0x35;

inline constexpr std::array<std::uint8_t, 3> kDiscoveryRequest = {kDiscoveryCode, 0, 0};
inline constexpr std::array<std::uint8_t, 3> kQueryConfig = {kQueryConfigCode, 0, 0};
inline constexpr std::array<std::uint8_t, 4> kRestartGateway = {kRestartCode, 0, 0, 1};

struct GatewayConfigBlock {
  static constexpr std::size_t kSize = 63;
  static constexpr std::size_t kCodeAt = 0, kBaudRateAt = 28, kWorkModeAt = 31, kDataPortAt = 32,
                               kLocalPortAt = 43, kTimeStampsAt = 47;
  // A switch to TCP-server mode clears every byte from the work mode on, and writes these,
  // which the gateway's own tools write and Tarv does not interpret.
  static constexpr std::size_t kSwitchClearedFrom = kWorkModeAt;
  static constexpr std::uint16_t kSwitchDataPort = 8888;
  struct FixedByte {
    std::size_t at;
    std::uint8_t value;
  };
  static constexpr std::array<FixedByte, 4> kSwitchFixedBytes = {
      {{40, 0x01}, {42, 0x06}, {49, 0x0A}, {51, 0x05}}};

  std::array<std::uint8_t, kSize> bytes{};

  std::uint8_t Code() const { return bytes[kCodeAt]; }
  std::uint8_t BaudRateCode() const { return bytes[kBaudRateAt]; }
  tarv::WorkMode WorkMode() const { return static_cast<tarv::WorkMode>(bytes[kWorkModeAt]); }
  std::uint32_t DataPort() const { return Read32(kDataPortAt); }
  std::uint32_t LocalPort() const { return Read32(kLocalPortAt); }
  bool TimeStamps() const { return bytes[kTimeStampsAt] != 0; }

  void SetDataPort(std::uint32_t port) { Write32(kDataPortAt, port); }
  void SetLocalPort(std::uint32_t port) { Write32(kLocalPortAt, port); }

  std::uint32_t Read32(std::size_t at) const { return net::ReadBig32(bytes.data() + at); }
  void Write32(std::size_t at, std::uint32_t v) { net::WriteBig32(bytes.data() + at, v); }
  bool operator==(const GatewayConfigBlock&) const = default;
};

// The baud rates a gateway offers, slowest first, with the codes its image stores them as.
struct BaudRate {
  std::string_view text;
  std::uint8_t code;
  std::uint32_t bitsPerSecond;
};
inline constexpr std::array<BaudRate, 8> kBaudRates = {{{"10K", 7, 10'000},
                                                        {"20K", 6, 20'000},
                                                        {"50K", 5, 50'000},
                                                        {"100K", 4, 100'000},
                                                        {"125K", 3, 125'000},
                                                        {"250K", 2, 250'000},
                                                        {"500K", 1, 500'000},
                                                        {"1000K", 0, 1'000'000}}};
inline constexpr std::uint8_t kDefaultBaudRateCode = 2;  // 250K

// "1000K" ... "10K"; "250K" for codes outside 0..7.
std::string_view BaudRateText(std::uint8_t code);
// The code of a rate as kBaudRates writes it.
std::optional<std::uint8_t> BaudRateCode(std::string_view text);

}  // namespace tarv
