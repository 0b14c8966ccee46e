// ISO 15765-2 transport on classic CAN, read off the bus by a listener that takes no part:
// single, first, consecutive and flow-control frames become whole messages, and every way a
// message can go wrong is told, never dropped in silence.
//
// Which identifiers carry it: 11-bit request/response pairs (7DF functional, 7E0-7E7 with
// 7E8-7EF by default, more by option), 29-bit normal fixed addressing (18DA<target><source>,
// functional 18DB<target><source>), and extended addressing (the target in the first data byte)
// on the pairs when asked for.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/frame_record.h"

namespace tarv {

struct IsoTpPair {
  std::uint32_t request = 0, response = 0;
  bool extended = false;  // 29-bit identifiers
};

struct IsoTpOptions {
  // Added to the default pairs.
  std::vector<IsoTpPair> pairs;
  // The pairs carry the target address in each frame's first byte.
  bool extendedAddressing = false;
  // N_Cr: the longest wait for the next consecutive frame.
  std::int64_t timeoutNs = 1'000'000'000;
};

enum class IsoTpError : std::uint8_t {
  None,
  WrongSequence,  // a consecutive frame out of turn: the message is dropped
  ConsecutiveWithoutFirst,
  Interrupted,  // a new message began before the last one ended
  Timeout,      // no consecutive frame for longer than N_Cr
  BadLength,    // a single or first frame whose length cannot be
  Overflow,     // the receiver's flow control said it cannot take the message
  Unfinished,   // the input ended inside a message
};

// Who speaks on an identifier: a side of a pair (7DF is the pairs' functional request), or 29-bit
// fixed addressing, physical or functional.
enum class IsoTpRole : std::uint8_t { None, Request, Response, Functional, Fixed, FixedFunctional };

struct IsoTpEvent {
  IsoTpError error = IsoTpError::None;
  IsoTpRole role = IsoTpRole::None;
  Direction direction = Direction::Receive;
  bool extended = false;
  std::uint32_t canId = 0;
  std::int16_t source = -1, target = -1;  // -1: the addressing names none
  // The identifier answers come on (requests of a pair), or the one asked (responses).
  std::uint32_t partnerId = 0;
  std::span<const std::uint8_t> data;  // valid until the next call
  std::uint32_t declaredLength = 0;
  std::uint8_t expectedSn = 0, gotSn = 0;
  std::int64_t firstNs = 0, timeNs = 0;  // first frame's time; completion's (or the error's)
  std::uint64_t firstIndex = 0, lastIndex = 0;
};

class IsoTpReassembler {
 public:
  explicit IsoTpReassembler(const IsoTpOptions& options = {});

  // The frame's events (a message completed, errors): none for frames that are not ISO-TP.
  // `index` is the frame's place in its input, handed back in the events.
  std::span<const IsoTpEvent> Add(const FrameRecord& record, std::uint64_t index);
  // Messages still open when the input ends.
  std::span<const IsoTpEvent> Finish();

  IsoTpRole RoleOf(bool extended, std::uint32_t id) const;
  const IsoTpOptions& Options() const { return options_; }

 private:
  struct Channel {
    bool extended = false;
    std::uint32_t canId = 0;
    std::int16_t source = -1, target = -1;
    IsoTpRole role = IsoTpRole::None;
    std::uint32_t partnerId = 0;
    Direction direction = Direction::Receive;
    bool open = false;
    std::uint8_t nextSn = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data;
    std::int64_t firstNs = 0, lastNs = 0;
    std::uint64_t firstIndex = 0, lastIndex = 0;
  };
  struct PairRole {
    IsoTpRole role = IsoTpRole::None;
    std::uint32_t partner = 0;
  };

  Channel& ChannelOf(bool extended, std::uint32_t id, IsoTpRole role, std::int16_t addressByte);
  IsoTpEvent& Push(const Channel& c, IsoTpError error);
  void Close(Channel& c, IsoTpError error, std::int64_t timeNs);
  void ExpireBefore(std::int64_t nowNs);

  IsoTpOptions options_;
  std::vector<PairRole> standard_;  // by 11-bit identifier
  std::unordered_map<std::uint32_t, PairRole> extendedPairs_;
  std::vector<Channel> channels_;
  std::unordered_map<std::uint64_t, std::uint32_t> channelIndex_;
  std::vector<std::uint32_t> standardChannel_;  // 11-bit normal addressing: by identifier, +1
  std::vector<std::uint32_t> openChannels_;
  std::int64_t nextDeadlineNs_ = INT64_MAX;
  std::vector<IsoTpEvent> events_;
  // The payloads of the events told about a message's end, kept until the next call.
  std::vector<std::vector<std::uint8_t>> eventData_;
  std::size_t eventDataUsed_ = 0;
};

}  // namespace tarv
