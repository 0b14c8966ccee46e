// The gateway's 63-byte configuration image and the codes of its configuration protocol.
//
//   byte 0      command or reply code (0x33 query reply, 0x34 write)
//   byte 28     baud-rate code (0 1000K, 1 500K, 2 250K, 3 125K, 4 100K, 5 50K, 6 20K, 7 10K)
//   byte 31     work mode: 2 TCP server, 3 TCP client, 4 UDP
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
  static constexpr std::size_t kBaudRateAt = 28, kWorkModeAt = 31, kDataPortAt = 32,
                               kLocalPortAt = 43, kTimeStampsAt = 47;

  std::array<std::uint8_t, kSize> bytes{};

  std::uint8_t Code() const { return bytes[0]; }
  std::uint8_t BaudRateCode() const { return bytes[kBaudRateAt]; }
  std::uint8_t WorkMode() const { return bytes[kWorkModeAt]; }
  std::uint32_t DataPort() const { return Read32(kDataPortAt); }
  std::uint32_t LocalPort() const { return Read32(kLocalPortAt); }
  bool TimeStamps() const { return bytes[kTimeStampsAt] != 0; }

  void SetDataPort(std::uint32_t port) { Write32(kDataPortAt, port); }
  void SetLocalPort(std::uint32_t port) { Write32(kLocalPortAt, port); }

  std::uint32_t Read32(std::size_t at) const {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
  }
  void Write32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
  bool operator==(const GatewayConfigBlock&) const = default;
};

// The baud rates a gateway offers, slowest first, with the codes its image stores them as.
struct BaudRate {
  std::string_view text;
  std::uint8_t code;
};
inline constexpr std::array<BaudRate, 8> kBaudRates = {{{"10K", 7},
                                                        {"20K", 6},
                                                        {"50K", 5},
                                                        {"100K", 4},
                                                        {"125K", 3},
                                                        {"250K", 2},
                                                        {"500K", 1},
                                                        {"1000K", 0}}};
inline constexpr std::uint8_t kDefaultBaudRateCode = 2;  // 250K

// "1000K" ... "10K"; "250K" for codes outside 0..7.
std::string_view BaudRateText(std::uint8_t code);
// The code of a rate as kBaudRates writes it.
std::optional<std::uint8_t> BaudRateCode(std::string_view text);

}  // namespace tarv
