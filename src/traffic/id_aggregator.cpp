#include "traffic/id_aggregator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

namespace tarv {
namespace {

constexpr std::int64_t kBucketNs = 100 * kNsPerMs;
constexpr std::size_t kFirstSlots = 1024;  // a power of two

std::int64_t BucketOf(std::int64_t timeNs) {
  // Floor division: times before the clock's zero fall in the buckets before it.
  return timeNs >= 0 ? timeNs / kBucketNs : -((-timeNs + kBucketNs - 1) / kBucketNs);
}

std::size_t BucketIndex(std::int64_t bucket) {
  return static_cast<std::size_t>(((bucket % 10) + 10) % 10);
}

// Bit b set when byte b differs, for the first `shown` bytes; without a branch per byte, as data
// changes at random.
std::uint8_t ChangedBytes(const std::array<std::uint8_t, 8>& before,
                          const std::array<std::uint8_t, 8>& after, std::uint8_t shown) {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, before.data(), 8);
  std::memcpy(&b, after.data(), 8);
  std::uint64_t diff = a ^ b;
  diff |= diff >> 4;
  diff |= diff >> 2;
  diff |= diff >> 1;
  diff &= 0x0101010101010101ull;  // bit 0 of each byte: that byte differs
  // Gathers bit 0 of byte k (in memory order) into bit k of the top byte.
  if constexpr (std::endian::native == std::endian::big) diff = __builtin_bswap64(diff);
  const auto mask = static_cast<std::uint8_t>((diff * 0x0102040810204080ull) >> 56);
  return static_cast<std::uint8_t>(mask & ((1u << shown) - 1));
}

constexpr std::int64_t kMaxChangeMs = UINT32_MAX;

// Moves a key's base of byte change times `shiftMs` later; times before it become the base,
// long enough ago to show as old.
void MoveChangeBase(IdStats& e, std::int64_t shiftMs) {
  e.changeBaseNs += shiftMs * kNsPerMs;
  for (std::uint32_t& ms : e.byteChangedMs) {
    ms = ms > shiftMs ? static_cast<std::uint32_t>(ms - shiftMs) : 0;
  }
}

}  // namespace

std::int64_t IdStats::ByteChangedNs(std::size_t b) const {
  return changeBaseNs + static_cast<std::int64_t>(byteChangedMs[b]) * kNsPerMs;
}

double IdStats::PeriodMeanMs() const {
  if (periods == 0) return 0;
  return (periodShiftNs + periodSum / static_cast<double>(periods)) / kNsPerMs;
}

double IdStats::JitterMs() const {
  if (periods == 0) return 0;
  const double n = static_cast<double>(periods);
  const double mean = periodSum / n;
  return std::sqrt(std::max(0.0, periodSumSquares / n - mean * mean)) / kNsPerMs;
}

std::uint32_t IdStats::FramesInLastSecond(std::int64_t nowNs) const {
  const std::int64_t now = BucketOf(nowNs);
  const std::int64_t bucketAt = bucketEndNs / kBucketNs - 1;  // bucketEndNs is a bucket's end
  std::uint32_t frames = 0;
  for (std::int64_t b = bucketAt; b > bucketAt - 10; --b) {
    if (b <= now && b > now - 10) frames += buckets[BucketIndex(b)];
  }
  return frames;
}

bool KeyOrder(const IdStats& a, const IdStats& b) {
  return std::tuple(a.direction, a.extended, a.id) < std::tuple(b.direction, b.extended, b.id);
}

IdAggregator::IdAggregator() { Clear(); }

void IdAggregator::Clear() {
  entries_.clear();
  framesNotKept_ = 0;
  slots_.assign(kFirstSlots, 0);
  shift_ = 64 - 10;
}

std::uint64_t IdAggregator::Key(Direction direction, bool extended, std::uint32_t id) {
  return (std::uint64_t{direction == Direction::Send} << 33) | (std::uint64_t{extended} << 32) | id;
}

void IdAggregator::Grow() {
  const std::size_t size = slots_.size() * 2;
  slots_.assign(size, 0);
  --shift_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const IdStats& e = entries_[i];
    const std::uint64_t key = Key(e.direction, e.extended, e.id);
    std::size_t slot = (key * 0x9E3779B97F4A7C15ull) >> shift_;
    while (slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    slots_[slot] = key | std::uint64_t{i + 1} << kIndexShift;
  }
}

IdStats* IdAggregator::Find(Direction direction, const CanFrame& frame) {
  const std::uint64_t key = Key(direction, frame.extended, frame.id);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = (key * 0x9E3779B97F4A7C15ull) >> shift_;
  for (std::uint64_t s; (s = slots_[slot]) != 0; slot = (slot + 1) & mask) {
    if ((s & kKeyBits) == key) return &entries_[(s >> kIndexShift) - 1];
  }
  return Insert(direction, frame, key, slot);
}

IdStats* IdAggregator::Insert(Direction direction, const CanFrame& frame, std::uint64_t key,
                              std::size_t slot) {
  if (entries_.size() >= kMaxKeys) return nullptr;
  if ((entries_.size() + 1) * 2 > slots_.size()) {  // at most half full
    Grow();
    return Find(direction, frame);
  }
  IdStats& e = entries_.emplace_back();
  e.direction = direction;
  e.extended = frame.extended;
  e.id = frame.id;
  slots_[slot] = key | std::uint64_t{entries_.size()} << kIndexShift;
  return &e;
}

const IdStats* IdAggregator::Add(Direction direction, const CanFrame& frame, std::int64_t timeNs,
                                 bool gatewayTime) {
  IdStats* found = Find(direction, frame);
  if (found == nullptr) {
    ++framesNotKept_;
    return nullptr;
  }
  IdStats& e = *found;
  e.gatewayTime = gatewayTime;
  if (e.count == 0) {
    e.firstNs = timeNs;
    e.changeBaseNs = timeNs;
  } else {
    const std::int64_t period = timeNs - e.lastNs;
    if (period >= 0) {
      if (e.periods == 0) {
        e.periodShiftNs = static_cast<double>(period);
        e.periodMinNs = e.periodMaxNs = period;
      }
      const double shifted = static_cast<double>(period) - e.periodShiftNs;
      e.periodSum += shifted;
      e.periodSumSquares += shifted * shifted;
      e.periodMinNs = std::min(e.periodMinNs, period);
      e.periodMaxNs = std::max(e.periodMaxNs, period);
      e.periodLastNs = period;
      ++e.periods;
    }
  }
  e.lastNs = timeNs;
  ++e.count;
  e.length = frame.length;
  std::uint8_t changed = 0;
  if (frame.remote) {
    ++e.remoteCount;
  } else {
    changed = e.count > 1 ? ChangedBytes(e.data, frame.data, frame.ShownBytes()) : 0;
    e.everChanged |= changed;
    // Unsigned: a division by a constant is then one multiplication.
    auto sinceMs = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(timeNs - e.changeBaseNs, 0)) /
        static_cast<std::uint64_t>(kNsPerMs));
    if (sinceMs > kMaxChangeMs) [[unlikely]] {
      MoveChangeBase(e, sinceMs - kMaxChangeMs / 2);
      sinceMs = kMaxChangeMs / 2;
    }
    // Every byte's time kept or replaced by a mask, as the bytes that change are a guess no
    // branch predictor wins.
    const auto now = static_cast<std::uint32_t>(sinceMs);
    for (std::size_t b = 0; b < 8; ++b) {
      const std::uint32_t keep = ((changed >> b) & 1u) - 1u;  // 0 or all ones
      e.byteChangedMs[b] = (e.byteChangedMs[b] & keep) | (now & ~keep);
    }
    e.data = frame.data;
  }
  e.changed = changed;
  if (e.count == 1 || timeNs >= e.bucketEndNs) {
    // A new bucket; the ones between the last frame's and this one's saw no frame of the key.
    const std::int64_t bucket = BucketOf(timeNs);
    if (e.count == 1) {
      e.buckets.fill(0);
    } else {
      const std::int64_t last = e.bucketEndNs / kBucketNs - 1;
      const std::int64_t gap = std::min<std::int64_t>(bucket - last, 10);
      for (std::int64_t b = 1; b <= gap; ++b) e.buckets[BucketIndex(last + b)] = 0;
    }
    e.bucketEndNs = (bucket + 1) * kBucketNs;
    e.bucketSlot = static_cast<std::uint8_t>(BucketIndex(bucket));
  }
  // A frame from before its bucket (a clock that went back) counts in the latest one.
  std::uint16_t& frames = e.buckets[e.bucketSlot];
  frames += frames != UINT16_MAX;
  return &e;
}

}  // namespace tarv
