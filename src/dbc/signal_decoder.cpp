#include "dbc/signal_decoder.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

namespace tarv {
namespace {

// A double as the shortest decimal that reads back as it: digits x 10^-places, places >= 0.
struct DecimalNumber {
  __int128 digits = 0;
  int places = 0;
};
std::optional<DecimalNumber> DecimalOf(double x) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, x);
  if (ec != std::errc()) return std::nullopt;
  DecimalNumber d;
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
__int128 Pow10Of5(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 5;
  return p;
}

// The odd integer m of x = m x 2^e; 0 for 0.
std::uint64_t OddMantissa(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent != 0) m |= std::uint64_t{1} << 52;
  if (m == 0) return 0;
  return m >> std::countr_zero(m);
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
        f.places = static_cast<std::uint8_t>(places);
        // A decimal is a double's exact value when 5^places divides its digits; raw x factor
        // is exact while the raw value's bits and the factor's odd mantissa's fit 53.
        const auto exact = [](const DecimalNumber& x) {
          return x.digits % Pow10Of5(x.places) == 0;
        };
        const int rawBits = s.size - (s.isSigned ? 1 : 0);
        f.product = exact(*factor) && exact(*offset) &&
                    rawBits + std::bit_width(OddMantissa(s.factor)) <= 53;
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
  switched_ = std::any_of(fields_.begin(), fields_.end(),
                          [](const Field& f) { return f.switchField != kAlwaysOn; });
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
  if (!switched_) {  // most messages: every signal the frame holds
    for (std::size_t i = 0; i < n; ++i) {
      const Field& f = fields_[i];
      DecodedSignal& d = out[i];
      d.decoded = f.bytes <= bytes;
      if (!d.decoded) continue;
      ++decoded;
      d.raw = Raw(f, little, big);
      d.value = Value(f, d.raw);
    }
    return decoded;
  }
  const std::span<const DecodedSignal> done = out.first(n);
  for (const std::uint32_t i : order_) {
    if (i >= n) continue;
    const Field& f = fields_[i];
    DecodedSignal& d = out[i];
    d.decoded = f.bytes <= bytes && On(f, done);
    if (!d.decoded) continue;
    ++decoded;
    d.raw = Raw(f, little, big);
    d.value = Value(f, d.raw);
  }
  return decoded;
}

// digits of raw x factor + offset over 10^places, when it is a whole number a double holds
// exactly (53 bits). In 64-bit arithmetic: an unsigned raw value past 63 bits, or a numerator
// that overflows, is far beyond 53 bits anyway.
inline bool MessageDecoder::Numerator(const Field& f, std::int64_t raw, std::int64_t& n) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  return f.decimal && f.type == DbcSignal::ValueType::Integer && (f.isSigned || raw >= 0) &&
         !__builtin_mul_overflow(raw, f.mul, &n) && !__builtin_add_overflow(n, f.add, &n) &&
         n < kExact && n > -kExact;
}

inline double MessageDecoder::Value(const Field& f, std::int64_t raw) {
  double value;
  switch (f.type) {
    case DbcSignal::ValueType::Float:
      value = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
      break;
    case DbcSignal::ValueType::Double: value = std::bit_cast<double>(raw); break;
    default:
      if (f.product) {
        return static_cast<double>(raw) * f.factor + f.offset;  // rounds once: see `product`
      }
      // The exact numerator divided rounds once; a decimal the double cannot be exact for
      // takes the double calculation.
      if (std::int64_t n = 0; Numerator(f, raw, n)) {
        return f.places == 0 ? static_cast<double>(n) : static_cast<double>(n) / f.scale;
      }
      value = f.isSigned ? static_cast<double>(raw)
                         : static_cast<double>(static_cast<std::uint64_t>(raw));
  }
  return value * f.factor + f.offset;
}

bool MessageDecoder::Decimal(std::size_t index, std::int64_t raw, std::int64_t& digits,
                             int& places) const {
  if (index >= fields_.size() || !Numerator(fields_[index], raw, digits)) return false;
  places = fields_[index].places;
  return true;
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
