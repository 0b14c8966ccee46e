#include "traffic/id_aggregator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarv {
namespace {

constexpr std::size_t kFirstSlots = 1024;  // a power of two

// Milliseconds of a time, rounded down for times before zero too, without a branch: the offset
// is a whole number of milliseconds, further back than any clock goes.
constexpr std::uint64_t kMsOffset = std::uint64_t{kNsPerMs} << 42;
std::uint64_t MsOf(std::int64_t ns) {
  return (static_cast<std::uint64_t>(ns) + kMsOffset) / static_cast<std::uint64_t>(kNsPerMs);
}
std::int64_t NsOfMs(std::uint64_t ms) {
  return static_cast<std::int64_t>(ms * static_cast<std::uint64_t>(kNsPerMs) - kMsOffset);
}

// A byte time this far behind the latest frame reads as "long ago"; the margin keeps the
// distance within 32 signed bits until the next check.
constexpr std::int64_t kLongAgoMs = (std::int64_t{1} << 31) - (std::int64_t{1} << 20);

std::int64_t BucketOf(std::int64_t timeNs) {
  // Floor division: times before the clock's zero fall in the buckets before it.
  return timeNs >= 0 ? timeNs / kRateBucketNs : -((-(timeNs + 1)) / kRateBucketNs) - 1;
}

std::size_t Slot(std::int64_t bucket) { return static_cast<std::size_t>(bucket & 7); }

// The 64-bit milliseconds of a byte time kept modulo 2^32 near `nearMs`.
std::uint64_t Unwrap(std::uint32_t ms, std::uint64_t nearMs) {
  return nearMs - static_cast<std::uint64_t>(static_cast<std::int64_t>(
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(nearMs) - ms)));
}

// Bit b set when byte b of the first `shown` bytes differs; each such byte's time becomes
// `nowMs`. Every byte's time is kept or replaced at once, as the bytes that change are a guess
// no branch predictor wins.
std::uint8_t ChangeBytes(const std::array<std::uint8_t, 8>& before,
                         const std::array<std::uint8_t, 8>& after, std::uint8_t shown,
                         std::array<std::uint32_t, 8>& times, std::uint32_t nowMs) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(before.data()));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(after.data()));
  const __m128i inShown =
      _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(shown)),
                     _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  __m128i replace = _mm_andnot_si128(_mm_cmpeq_epi8(a, b), inShown);
  const auto changed = static_cast<std::uint8_t>(_mm_movemask_epi8(replace));
  replace = _mm_unpacklo_epi8(replace, replace);
  const __m128i now = _mm_set1_epi32(static_cast<int>(nowMs));
  const auto blend = [&](__m128i* t, __m128i lanes) {
    _mm_storeu_si128(
        t, _mm_or_si128(_mm_andnot_si128(lanes, _mm_loadu_si128(t)), _mm_and_si128(lanes, now)));
  };
  auto* t = reinterpret_cast<__m128i*>(times.data());
  blend(t, _mm_unpacklo_epi16(replace, replace));
  blend(t + 1, _mm_unpackhi_epi16(replace, replace));
  return changed;
#else
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, before.data(), 8);
  std::memcpy(&y, after.data(), 8);
  std::uint64_t diff = x ^ y;
  diff |= diff >> 4;
  diff |= diff >> 2;
  diff |= diff >> 1;
  diff &= 0x0101010101010101ull;  // bit 0 of each byte: that byte differs
  // Gathers bit 0 of byte k (in memory order) into bit k of the top byte.
  if constexpr (std::endian::native == std::endian::big) diff = __builtin_bswap64(diff);
  const auto changed =
      static_cast<std::uint8_t>(((diff * 0x0102040810204080ull) >> 56) & ((1u << shown) - 1));
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint32_t keep = ((changed >> i) & 1u) - 1u;  // 0 or all ones
    times[i] = (times[i] & keep) | (nowMs & ~keep);
  }
  return changed;
#endif
}

}  // namespace

double IdStats::JitterMs() const {
  if (periods == 0) return 0;
  return std::sqrt(std::max(0.0, periodSquaresNs2 / static_cast<double>(periods))) / kNsPerMs;
}

std::uint32_t IdStats::FramesInLastSecond(std::int64_t nowNs) const {
  const std::int64_t now = BucketOf(nowNs);
  std::uint32_t frames = 0;
  for (std::int64_t b = bucket; b > bucket - 8; --b) {
    if (b <= now && b > now - 8) frames += buckets[Slot(b)];
  }
  return frames;
}

bool KeyOrder(const IdStats& a, const IdStats& b) {
  return std::tuple(a.direction, a.extended, a.id) < std::tuple(b.direction, b.extended, b.id);
}

IdAggregator::IdAggregator() { Clear(); }

void IdAggregator::Clear() {
  live_.clear();
  keys_.clear();
  framesNotKept_ = 0;
  slots_.assign(kFirstSlots, 0);
  shift_ = 64 - 10;
}

std::uint64_t IdAggregator::KeyBits(Direction direction, bool extended, std::uint32_t id) {
  return (std::uint64_t{direction == Direction::Send} << 33) | (std::uint64_t{extended} << 32) | id;
}

void IdAggregator::Grow() {
  const std::size_t size = slots_.size() * 2;
  slots_.assign(size, 0);
  --shift_;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const Key& k = keys_[i];
    const std::uint64_t key = KeyBits(k.direction, k.extended, k.id);
    std::size_t slot = (key * 0x9E3779B97F4A7C15ull) >> shift_;
    while (slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    slots_[slot] = key | std::uint64_t{i + 1} << kIndexShift;
  }
}

std::size_t IdAggregator::Find(Direction direction, const CanFrame& frame) {
  const std::uint64_t key = KeyBits(direction, frame.extended, frame.id);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = (key * 0x9E3779B97F4A7C15ull) >> shift_;
  for (std::uint64_t s; (s = slots_[slot]) != 0; slot = (slot + 1) & mask) {
    if ((s & kKeyBits) == key) return (s >> kIndexShift) - 1;
  }
  return Insert(direction, frame, key, slot);
}

std::size_t IdAggregator::Insert(Direction direction, const CanFrame& frame, std::uint64_t key,
                                 std::size_t slot) {
  if (live_.size() >= kMaxKeys) return kNotKept;
  // At most a quarter full: a lookup then rarely probes a second slot, whose branch no
  // predictor would guess.
  if ((live_.size() + 1) * 4 > slots_.size()) {
    Grow();
    return Find(direction, frame);
  }
  live_.emplace_back();
  keys_.push_back(Key{direction, frame.extended, frame.id, 0, 0, 0});
  slots_[slot] = key | std::uint64_t{live_.size()} << kIndexShift;
  return live_.size() - 1;
}

// Keeps every byte time within kLongAgoMs behind the frame at `timeNs`, and none after it, so
// that 32 bits of milliseconds always tell the time.
void IdAggregator::KeepByteTimesNear(Live& e, std::int64_t timeNs) {
  const std::uint64_t lastMs = MsOf(e.lastNs), nowMs = MsOf(timeNs);
  for (std::uint32_t& t : e.byteChangedMs) {
    const auto behind = static_cast<std::int64_t>(nowMs - Unwrap(t, lastMs));
    if (behind > kLongAgoMs) t = static_cast<std::uint32_t>(nowMs - kLongAgoMs);
    if (behind < 0) t = static_cast<std::uint32_t>(nowMs);
  }
}

void IdAggregator::NewBucket(Live& e, std::int64_t timeNs) {
  KeepByteTimesNear(e, timeNs);
  // The buckets between the last frame's and this one's saw no frame of the key.
  const std::int64_t bucket = BucketOf(timeNs);
  const std::int64_t gap = std::min<std::int64_t>(bucket - e.bucket, 8);
  for (std::int64_t b = 1; b <= gap; ++b) e.buckets[Slot(e.bucket + b)] = 0;
  e.bucket = bucket;
}

void IdAggregator::First(std::size_t index, const CanFrame& frame, std::int64_t timeNs) {
  Live& e = live_[index];
  Key& k = keys_[index];
  k.firstNs = timeNs;
  e.lastNs = timeNs;
  e.periodsSkipped = 1;  // a first frame has no period
  e.byteChangedMs.fill(static_cast<std::uint32_t>(MsOf(timeNs)));
  e.bucket = BucketOf(timeNs);
  if (frame.remote) {
    ++k.remoteCount;
  } else {
    e.data = frame.data;
  }
}

std::size_t IdAggregator::Add(Direction direction, const CanFrame& frame, std::int64_t timeNs,
                              bool gatewayTime) {
  const std::size_t index = Find(direction, frame);
  if (index == kNotKept) {
    ++framesNotKept_;
    return kNotKept;
  }
  Live& e = live_[index];
  e.gatewayTime = gatewayTime;
  e.length = frame.length;
  if (e.count == 0) [[unlikely]] {
    First(index, frame, timeNs);
  } else {
    const std::int64_t period = timeNs - e.lastNs;
    if (period >= 0) [[likely]] {
      // Welford's update; the first period finds a mean of 0 and becomes it.
      const double x = static_cast<double>(period);
      const double delta = x - e.periodMeanNs;
      e.periodMeanNs +=
          delta / static_cast<double>(static_cast<std::int64_t>(e.count + 1 - e.periodsSkipped));
      e.periodSquaresNs2 += delta * (x - e.periodMeanNs);
      const bool first = e.count == e.periodsSkipped;
      e.periodMinNs = first ? period : std::min(e.periodMinNs, period);
      e.periodMaxNs = first ? period : std::max(e.periodMaxNs, period);
      e.periodLastNs = period;
      if (timeNs - e.bucket * kRateBucketNs >= kRateBucketNs) [[unlikely]]
        NewBucket(e, timeNs);
    } else {
      e.periodsSkipped += e.periodsSkipped != UINT32_MAX;
      keys_[index].periodsLeftOutNs += static_cast<std::uint64_t>(period);
      // A frame from before its bucket counts in the latest one.
      KeepByteTimesNear(e, timeNs);
    }
    e.lastNs = timeNs;
    if (frame.remote) {
      ++keys_[index].remoteCount;
      e.changed = 0;
    } else {
      e.changed = ChangeBytes(e.data, frame.data, frame.ShownBytes(), e.byteChangedMs,
                              static_cast<std::uint32_t>(MsOf(timeNs)));
      e.everChanged |= e.changed;
      e.data = frame.data;
    }
  }
  ++e.count;
  std::uint16_t& frames = e.buckets[Slot(e.bucket)];
  frames += frames != UINT16_MAX;
  return index;
}

IdStats IdAggregator::Entry(std::size_t index) const {
  const Live& e = live_[index];
  const Key& k = keys_[index];
  IdStats s;
  s.direction = k.direction;
  s.extended = k.extended;
  s.id = k.id;
  s.count = e.count;
  s.remoteCount = k.remoteCount;
  s.length = e.length;
  s.data = e.data;
  s.changed = e.changed;
  s.everChanged = e.everChanged;
  const std::uint64_t lastMs = MsOf(e.lastNs);
  for (std::size_t b = 0; b < 8; ++b) {
    s.byteChangedNs[b] = NsOfMs(Unwrap(e.byteChangedMs[b], lastMs));
  }
  s.firstNs = k.firstNs;
  s.lastNs = e.lastNs;
  s.periods = e.count - std::min<std::uint64_t>(e.count, e.periodsSkipped);
  if (s.periods > 0) {
    s.periodLastNs = e.periodLastNs;
    s.periodMinNs = e.periodMinNs;
    s.periodMaxNs = e.periodMaxNs;
    const auto spanNs =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(e.lastNs) -
                                  static_cast<std::uint64_t>(k.firstNs) - k.periodsLeftOutNs);
    s.periodMeanNs = static_cast<double>(spanNs) / static_cast<double>(s.periods);
    s.periodSquaresNs2 = e.periodSquaresNs2;
  }
  s.gatewayTime = e.gatewayTime;
  s.bucket = e.bucket;
  s.buckets = e.buckets;
  return s;
}

std::vector<IdStats> IdAggregator::Entries() const {
  std::vector<IdStats> all;
  all.reserve(live_.size());
  for (std::size_t i = 0; i < live_.size(); ++i) all.push_back(Entry(i));
  return all;
}

}  // namespace tarv
