// SAE J1939 on 29-bit identifiers: each frame as a parameter group (priority, PGN, source,
// destination), and the transport protocol's transfers (TP.CM BAM and RTS/CTS with TP.DT)
// put back together into one message, with every way a transfer can fail told.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/frame_record.h"

namespace tarv {

inline constexpr std::uint32_t kPgnRequest = 59904, kPgnAcknowledgment = 59392, kPgnTpCm = 60416,
                               kPgnTpDt = 60160, kPgnAddressClaimed = 60928, kPgnDm1 = 65226,
                               kPgnDm2 = 65227;
inline constexpr std::uint8_t kJ1939Global = 0xFF;

struct J1939Id {
  std::uint8_t priority = 0;
  std::uint32_t pgn = 0;
  std::uint8_t source = 0, destination = kJ1939Global;
};
J1939Id J1939IdOf(std::uint32_t canId);

struct J1939Event {
  J1939Id id;
  Direction direction = Direction::Receive;
  std::uint32_t canId = 0;  // the first frame's: the TP.CM's for a transfer
  bool transported = false;
  std::string error;  // empty for a message
  // Valid until the next call; a single frame's are those of the record given.
  std::span<const std::uint8_t> data;
  std::int64_t firstNs = 0, timeNs = 0;
  std::uint64_t firstIndex = 0, lastIndex = 0;
};

class J1939Reader {
 public:
  // Events of an extended frame: none for a TP.CM or TP.DT frame that ends nothing.
  std::span<const J1939Event> Add(const FrameRecord& record, std::uint64_t index);
  std::span<const J1939Event> Finish();

 private:
  struct Transfer {
    std::uint8_t source = 0, destination = 0;
    bool broadcast = false, open = false;
    std::uint8_t priority = 0;
    std::uint32_t pgn = 0, canId = 0;
    std::uint16_t size = 0;
    std::uint8_t packets = 0, nextPacket = 1;
    Direction direction = Direction::Receive;
    std::vector<std::uint8_t> data;
    std::int64_t firstNs = 0, lastNs = 0;
    std::uint64_t firstIndex = 0, lastIndex = 0;
  };
  Transfer* Find(std::uint8_t source, std::uint8_t destination);
  J1939Event& Push(const Transfer& t, std::string error, std::int64_t timeNs);
  void End(Transfer& t, std::string error, std::int64_t timeNs);
  void ControlMessage(const FrameRecord& record, const J1939Id& id, std::uint64_t index);
  void DataPacket(const FrameRecord& record, const J1939Id& id, std::uint64_t index);
  void ExpireBefore(std::int64_t nowNs);

  std::vector<Transfer> transfers_;
  std::int64_t nextDeadlineNs_ = INT64_MAX;
  std::vector<J1939Event> events_;
  std::vector<std::vector<std::uint8_t>> eventData_;
  std::size_t eventDataUsed_ = 0;
};

// The plain-English reading of a parameter group's data: "DM1 SPN 110 FMI 0 OC 3",
// "Engine speed 1726.25 rpm", "Address claimed: ...", "Request PGN 60928".
void AppendJ1939Text(std::string& out, std::uint32_t pgn, std::span<const std::uint8_t> data);
// The group's name, or empty.
std::string_view J1939PgnName(std::uint32_t pgn);

}  // namespace tarv
