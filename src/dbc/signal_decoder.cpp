#include "dbc/signal_decoder.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

namespace tarv {
namespace {

// A double as the shortest decimal that reads back as it: digits x 10^-places, places >= 0.
struct Decimal {
  __int128 digits = 0;
  int places = 0;
};
std::optional<Decimal> DecimalOf(double x) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, x);
  if (ec != std::errc()) return std::nullopt;
  Decimal d;
  bool negative = false, fraction = false;
  int exponent = 0;
  for (const char* p = text; p < end; ++p) {
    if (*p == '-') {
      negative = true;
    } else if (*p == '.') {
      fraction = true;
    } else if (*p == 'e') {
      std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
      break;
    } else {
      d.digits = d.digits * 10 + (*p - '0');
      d.places += fraction;
    }
  }
  d.places -= exponent;
  // A factor like 1e300 is no decimal of 64 bits: it keeps the double calculation.
  if (d.places < -18) return std::nullopt;
  for (; d.places < 0; ++d.places) d.digits *= 10;
  if (negative) d.digits = -d.digits;
  constexpr __int128 kLimit = __int128{1} << 62;
  if (d.places > 22 || d.digits >= kLimit || d.digits <= -kLimit) return std::nullopt;
  return d;
}

__int128 Pow10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

MessageDecoder::MessageDecoder(const DbcMessage& message) : message_(&message) {
  const std::vector<int> switches = MuxSwitches(message);
  for (std::size_t i = 0; i < message.signalList.size(); ++i) {
    const DbcSignal& s = message.signalList[i];
    Field f;
    f.size = static_cast<std::uint8_t>(s.size);
    f.mask = s.size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << s.size) - 1;
    f.factor = s.factor;
    f.offset = s.offset;
    f.intel = s.intel;
    f.isSigned = s.isSigned;
    f.type = s.valueType;
    const auto factor = DecimalOf(s.factor), offset = DecimalOf(s.offset);
    if (factor && offset) {
      const int places = std::max(factor->places, offset->places);
      const __int128 mul = factor->digits * Pow10(places - factor->places);
      const __int128 add = offset->digits * Pow10(places - offset->places);
      constexpr __int128 kLimit = __int128{1} << 62;
      if (mul < kLimit && mul > -kLimit && add < kLimit && add > -kLimit) {
        f.decimal = true;
        f.mul = static_cast<std::int64_t>(mul);
        f.add = static_cast<std::int64_t>(add);
        f.scale = static_cast<double>(Pow10(places));
      }
    }
    const bool classic =
        s.intel ? s.startBit + s.size <= 64
                : s.startBit < 64 && (7 - s.startBit / 8) * 8 + s.startBit % 8 + 1 >= s.size;
    if (!classic) {
      f.bytes = 0xFF;  // past a classic frame's 8 bytes: no frame of this bus carries it
    } else if (s.intel) {
      f.shift = static_cast<std::uint8_t>(s.startBit);
      f.bytes = static_cast<std::uint8_t>((s.startBit + s.size - 1) / 8 + 1);
    } else {
      // Bit b of byte k is bit (7 - k) * 8 + b of the big-endian word; the start bit is the
      // signal's most significant, and its bits run on down through the word.
      const std::uint32_t msb = (7 - s.startBit / 8) * 8 + s.startBit % 8;
      const std::uint32_t lsb = msb + 1 - s.size;
      f.shift = static_cast<std::uint8_t>(lsb);
      f.bytes = static_cast<std::uint8_t>(8 - lsb / 8);
    }
    f.switchField = switches[i];
    f.rangeBegin = static_cast<std::uint32_t>(ranges_.size());
    if (!s.muxSwitch.empty()) {
      ranges_.insert(ranges_.end(), s.muxRanges.begin(), s.muxRanges.end());
    } else if (s.multiplexed) {
      ranges_.emplace_back(*s.multiplexed, *s.multiplexed);
    }
    f.rangeEnd = static_cast<std::uint32_t>(ranges_.size());
    fields_.push_back(f);
  }
  // Each field after its switch: by the length of its chain of switches (finite: MuxSwitches
  // breaks circles), the DBC's order kept among equals.
  std::vector<std::uint32_t> depth(fields_.size(), 0);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    for (int at = switches[i]; at >= 0; at = switches[static_cast<std::size_t>(at)]) ++depth[i];
  }
  order_.resize(fields_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return depth[a] < depth[b]; });
}

bool MessageDecoder::On(const Field& f, std::span<const DecodedSignal> out) const {
  if (f.switchField == kAlwaysOn) return true;
  if (f.switchField < 0 || static_cast<std::size_t>(f.switchField) >= out.size()) return false;
  const DecodedSignal& s = out[static_cast<std::size_t>(f.switchField)];
  if (!s.decoded) return false;
  const auto raw = static_cast<std::uint64_t>(s.raw);
  for (std::uint32_t r = f.rangeBegin; r < f.rangeEnd; ++r) {
    if (raw >= ranges_[r].first && raw <= ranges_[r].second) return true;
  }
  return false;
}

std::int64_t MessageDecoder::Raw(const Field& f, std::uint64_t little, std::uint64_t big) {
  std::uint64_t raw = ((f.intel ? little : big) >> f.shift) & f.mask;
  if (f.isSigned && f.size < 64) {
    const std::uint64_t sign = std::uint64_t{1} << (f.size - 1);
    raw = (raw ^ sign) - sign;  // two's complement over the signal's own bits
  }
  return static_cast<std::int64_t>(raw);
}

std::size_t MessageDecoder::Decode(const CanFrame& frame, std::span<DecodedSignal> out) const {
  std::uint64_t little = 0;
  std::memcpy(&little, frame.data.data(), 8);
  if constexpr (std::endian::native == std::endian::big) little = __builtin_bswap64(little);
  const std::uint64_t big = __builtin_bswap64(little);
  const std::uint8_t bytes = frame.remote ? 0 : frame.ShownBytes();
  std::size_t decoded = 0;
  const std::size_t n = std::min(fields_.size(), out.size());
  const std::span<const DecodedSignal> done = out.first(n);
  for (const std::uint32_t i : order_) {
    if (i >= n) continue;
    const Field& f = fields_[i];
    DecodedSignal& d = out[i];
    d.decoded = f.bytes <= bytes && On(f, done);
    if (!d.decoded) continue;
    ++decoded;
    d.raw = Raw(f, little, big);
    double value;
    switch (f.type) {
      case DbcSignal::ValueType::Float:
        value = std::bit_cast<float>(static_cast<std::uint32_t>(d.raw));
        break;
      case DbcSignal::ValueType::Double: value = std::bit_cast<double>(d.raw); break;
      default:
        value = f.isSigned ? static_cast<double>(d.raw)
                           : static_cast<double>(static_cast<std::uint64_t>(d.raw));
    }
    if (f.decimal && f.type == DbcSignal::ValueType::Integer) {
      // Exact while the numerator is a whole number a double holds exactly (53 bits).
      const __int128 raw =
          f.isSigned ? __int128{d.raw} : __int128{static_cast<std::uint64_t>(d.raw)};
      const __int128 n = raw * f.mul + f.add;
      constexpr __int128 kExact = __int128{1} << 53;
      if (n < kExact && n > -kExact) {
        d.value = static_cast<double>(n) / f.scale;
        continue;
      }
    }
    d.value = value * f.factor + f.offset;
  }
  return decoded;
}

const std::string& MessageDecoder::Text(std::size_t index, std::int64_t raw) const {
  static const std::string kNone;
  if (index >= message_->signalList.size()) return kNone;
  const auto& values = message_->signalList[index].values;
  const auto it = values.find(raw);
  return it == values.end() ? kNone : it->second;
}

DbcDecoder::DbcDecoder(std::vector<std::shared_ptr<const DbcDatabase>> databases)
    : databases_(std::move(databases)) {
  std::size_t count = 0;
  for (const auto& db : databases_) count += db->messages.size();
  decoders_.reserve(count);
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  slots_.assign(size, {});
  for (const auto& db : databases_) {
    for (const DbcMessage& m : db->messages) {
      const std::uint64_t key = Key(m.extended, m.id);
      std::size_t slot = Hash(key) & (size - 1);
      while (slots_[slot].index != 0 && slots_[slot].key != key) slot = (slot + 1) & (size - 1);
      if (slots_[slot].index != 0) continue;  // the first database to name it keeps it
      decoders_.emplace_back(m);
      slots_[slot] = {key, static_cast<std::uint32_t>(decoders_.size())};
    }
  }
}

}  // namespace tarv
