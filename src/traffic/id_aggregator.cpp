#include "traffic/id_aggregator.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tarv {
namespace {

using byte_changes::MsOf;
using byte_changes::NsOfMs;

constexpr std::size_t kFirstSlots = 1024;  // a power of two

// A byte time this far behind the latest frame reads as "long ago". The times are checked when
// a key's frames enter a new block of kCheckBuckets buckets (1,024 s); the margin keeps the
// distance within 32 signed bits until the next check.
constexpr std::int64_t kLongAgoMs = (std::int64_t{1} << 31) - (std::int64_t{1} << 20);
constexpr int kCheckBucketsShift = 13;
static_assert((kRateBucketNs << kCheckBucketsShift) / kNsPerMs < (std::int64_t{1} << 20));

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
  distinct_.Clear();
  slots_.assign(kFirstSlots, 0);
  shift_ = 64 - 10;
}

void IdAggregator::Grow() {
  const std::size_t size = slots_.size() * 2;
  slots_.assign(size, 0);
  --shift_;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const Key& k = keys_[i];
    const std::uint64_t key = KeyBits(k.direction, k.extended, k.id);
    std::size_t slot = SlotOf(key);
    while (slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    slots_[slot] = key | std::uint64_t{i + 1} << kIndexShift;
  }
}

std::size_t IdAggregator::Insert(Direction direction, const CanFrame& frame, std::uint64_t key,
                                 std::size_t slot) {
  // A new key, or one of the keys past the cap, which come here at each frame.
  distinct_.Add(frame.extended, frame.id);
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
  const std::int64_t bucket = BucketOf(timeNs);
  if (bucket >> kCheckBucketsShift != e.bucket >> kCheckBucketsShift) KeepByteTimesNear(e, timeNs);
  // The buckets between the last frame's and this one's saw no frame of the key.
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
  e.periodMinNs = INT64_MAX;
  e.periodMaxNs = INT64_MIN;
  e.byteChangedMs.fill(static_cast<std::uint32_t>(MsOf(timeNs)));
  e.bucket = BucketOf(timeNs);
  if (frame.remote) {
    ++k.remoteCount;
  } else {
    e.data = frame.data;
  }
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
