// Decoding frames with DBC databases. Each message's signals are compiled once, when the
// databases load, to a shift, a mask and a scale, so a frame decodes in a few instructions per
// signal.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/can_frame.h"
#include "dbc/dbc.h"

namespace tarv {

struct DecodedSignal {
  double value = 0;      // physical: raw x factor + offset
  std::int64_t raw = 0;  // the integer the bits hold (sign-extended when signed)
  bool decoded = false;  // false: the frame is too short, or another multiplexed value is on
};

class MessageDecoder {
 public:
  explicit MessageDecoder(const DbcMessage& message);
  const DbcMessage& Message() const { return *message_; }
  // Decodes every signal of the message into `out` (one place per signal, in the DBC's order);
  // gives how many were decoded.
  std::size_t Decode(const CanFrame& frame, std::span<DecodedSignal> out) const;
  // Signal `index`'s value of raw value `raw` as the decimal the DBC's factor and offset make
  // of it, exactly: digits / 10^places, of which Decode's value is the nearest double. False
  // for a float, or a numerator past 53 bits.
  bool Decimal(std::size_t index, std::int64_t raw, std::int64_t& digits, int& places) const;
  // The value table's text of signal `index`'s raw value; empty when it has none.
  const std::string& Text(std::size_t index, std::int64_t raw) const;

 private:
  struct Field {
    std::uint64_t mask = 0;
    double factor = 1, offset = 0;
    std::uint8_t shift = 0;  // of the least significant bit in the word read
    std::uint8_t size = 0;   // bits
    std::uint8_t bytes = 0;  // the frame's data bytes the signal needs
    bool intel = true;       // read from the little-endian word, else the big-endian one
    bool isSigned = false;
    DbcSignal::ValueType type = DbcSignal::ValueType::Integer;
    // Decoded only while field `switchField` is decoded with a raw value within ranges_
    // [rangeBegin, rangeEnd); kAlwaysOn, kNeverOn as MuxSwitches gives them.
    int switchField = kAlwaysOn;
    std::uint32_t rangeBegin = 0, rangeEnd = 0;
    // The factor and offset as the decimals they were written as, mul / 10^places and
    // add / 10^places, when they are such decimals: the value is then (raw x mul + add) /
    // 10^places in one rounding, the double nearest the exact value, as a decimal
    // calculation gives it. raw x factor + offset rounds twice and may miss by one unit.
    bool decimal = false;
    std::int64_t mul = 1, add = 0;
    double scale = 1;  // 10^places
    std::uint8_t places = 0;
    // When the factor and offset are their decimals exactly (0.25, -40) and raw x factor is
    // exact for every raw value of the signal's size, raw x factor + offset rounds once: the
    // same double as the division, without its cost.
    bool product = true;
  };
  static std::int64_t Raw(const Field& f, std::uint64_t little, std::uint64_t big);
  static double Value(const Field& f, std::int64_t raw);
  static bool Numerator(const Field& f, std::int64_t raw, std::int64_t& n);

  const DbcMessage* message_;
  bool On(const Field& f, std::span<const DecodedSignal> out) const;

  std::vector<Field> fields_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
  // The fields in an order that decodes every switch before the signals it switches.
  std::vector<std::uint32_t> order_;
  bool switched_ = false;  // a field of the message is switched on and off by another
};

// The decoders of one or more databases, found by identifier. A message that more than one
// database names decodes as the first one loaded describes it.
class DbcDecoder {
 public:
  DbcDecoder() = default;
  explicit DbcDecoder(std::vector<std::shared_ptr<const DbcDatabase>> databases);
  const MessageDecoder* Find(bool extended, std::uint32_t id) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t key = Key(extended, id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      const Slot& s = slots_[slot];
      if (s.index == 0) return nullptr;
      if (s.key == key) return &decoders_[s.index - 1];
    }
  }
  const std::vector<MessageDecoder>& Messages() const { return decoders_; }
  const std::vector<std::shared_ptr<const DbcDatabase>>& Databases() const { return databases_; }
  bool Empty() const { return decoders_.empty(); }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t index = 0;  // into decoders_, plus one; 0: free
  };
  static std::uint64_t Key(bool extended, std::uint32_t id) {
    return (std::uint64_t{extended} << 32) | id;
  }
  static std::size_t Hash(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20);
  }

  std::vector<std::shared_ptr<const DbcDatabase>> databases_;
  std::vector<MessageDecoder> decoders_;
  std::vector<Slot> slots_;
};

}  // namespace tarv
