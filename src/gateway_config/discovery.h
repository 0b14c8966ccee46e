// Device discovery: a 3-byte request broadcast to UDP port 18800, and the replies of the
// gateways that hear it, as device records of eight display texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gateway_config/config_block.h"
#include "gateway_config/discovery_reply.h"
#include "net/unique_fd.h"

namespace tarv {

inline constexpr int kDiscoveryPasses = 5;

class CEquipment {
 public:
  virtual ~CEquipment() = default;
  std::string rowNumber;  // "%2d": " 1"
  std::string serialNumber;
  std::string device;
  std::string ipAddress;
  std::string macAddress;       // "00-1a-2b-3c-4d-5e"
  std::string version;          // "1.10"
  std::string passwordSetting;  // "Yes" or "None"
  std::string status;
};

// A reply as it stands in the 68-byte buffer, numbered `number`; nothing when it does not
// start with the discovery code.
std::optional<CEquipment> ParseDiscoveryReply(const std::uint8_t* buffer, int number);

// The replies of one pass as they land, one after the other, in one 68-byte buffer: a short
// reply is read over what an earlier reply of the pass left (as the gateway's own tools do),
// replies of 15 bytes or less are skipped, and a reply longer than the buffer ends the pass.
class DiscoveryPassReplies {
 public:
  // One datagram; `trueSize` is its length as sent (above 68: it did not fit). False when the
  // pass ends here.
  bool Take(std::span<const std::uint8_t> received, std::size_t trueSize);
  std::vector<CEquipment>& Devices() { return devices_; }

 private:
  std::array<std::uint8_t, kDiscoveryReplyBuffer> buffer_{};
  int number_ = 1;
  std::vector<CEquipment> devices_;
};

// The passes of one search, as the Searching Devices dialog runs them on its timer.
class DiscoverySearch {
 public:
  // `destination`: where the request goes (the broadcast address, or 127.255.255.255 to keep
  // a search on this machine).
  explicit DiscoverySearch(std::string destination = "255.255.255.255",
                           std::uint16_t port = kDiscoveryPort);

  struct Tick {
    bool finished = false;
    int progress = 0;  // 0 to 100
  };
  // One timer tick: the next pass, or the end of the search after five empty passes. Blocks
  // while it collects replies (until none came for 350 ms).
  Tick RunDiscoveryPass();
  // Refresh: an empty list and the passes from the start, on the same socket.
  void Restart();

  const std::vector<CEquipment>& Devices() const { return devices_; }
  bool Finished() const { return finished_; }

 private:
  net::UniqueFd socket_;
  std::string destination_;
  std::uint16_t port_;
  int passes_ = 0;
  int progress_ = 0;
  bool finished_ = false;
  std::vector<CEquipment> devices_;
};

// The destination the app uses: TARV_DISCOVERY_ADDRESS when set, else the broadcast address.
std::string DiscoveryDestination();

// Where the device search sends its request.
struct DiscoveryTarget {
  std::string address = DiscoveryDestination();
  std::uint16_t port = kDiscoveryPort;
};

}  // namespace tarv
