// A DBC database: the messages of a bus and the signals packed in their data, as a DBC file
// describes them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarv {

struct DbcSignal {
  enum class ValueType : std::uint8_t { Integer, Float, Double };
  std::string name;
  bool multiplexor = false;                  // M (or mNM): its value selects other signals
  std::optional<std::uint32_t> multiplexed;  // mN: decoded only when the multiplexor is N
  // Extended multiplexing (SG_MUL_VAL_): decoded only while the signal named here is decoded
  // and holds a raw value within one of the ranges. Empty: mN's value of the message's
  // multiplexor.
  std::string muxSwitch;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> muxRanges;  // low and high, both in
  std::uint32_t startBit = 0;  // Intel: the least significant bit; Motorola: the most
  std::uint32_t size = 0;      // 1 to 64 bits
  bool intel = true;           // @1 little-endian (Intel), @0 big-endian (Motorola)
  bool isSigned = false;
  double factor = 1, offset = 0, minimum = 0, maximum = 0;
  std::string unit;
  std::vector<std::string> receivers;
  ValueType valueType = ValueType::Integer;
  std::string comment;
  std::map<std::int64_t, std::string> values;  // the value table: raw value -> text
};

struct DbcMessage {
  std::uint32_t id = 0;  // without the extended flag
  bool extended = false;
  std::string name;
  std::uint32_t length = 0;
  std::string sender;
  std::vector<DbcSignal> signalList;
  std::string comment;
  std::optional<double> cycleTimeMs;  // GenMsgCycleTime, the period the message is sent at
  // More than 8 bytes: a CAN FD message, which a classic bus never carries. It is kept, and
  // its signals past the eighth byte are never decoded from a classic frame.
  bool Fd() const { return length > 8; }
};

// How many of the messages are CAN FD messages.
inline std::size_t FdMessageCount(const std::vector<DbcMessage>& messages) {
  std::size_t n = 0;
  for (const DbcMessage& m : messages) n += m.Fd();
  return n;
}

// For each signal of `message`, the index of the signal whose value switches it on:
// kAlwaysOn when none does, kNeverOn when its switch is no signal of the message or the
// switches go round in a circle.
inline constexpr int kAlwaysOn = -1, kNeverOn = -2;
std::vector<int> MuxSwitches(const DbcMessage& message);

struct DbcDatabase {
  std::string version;
  std::vector<std::string> nodes;
  std::vector<DbcMessage> messages;
};

}  // namespace tarv
