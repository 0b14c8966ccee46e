#include "traffic/last_second.h"

#include "traffic/byte_changes.h"

namespace tarv {

namespace {

// Whether `timeNs` is a second or more before `latestNs` (saturating: times may lie far apart).
bool Before(std::int64_t timeNs, std::int64_t latestNs) {
  std::int64_t behind = 0;
  return __builtin_sub_overflow(latestNs, timeNs, &behind) || behind >= kNsPerSecond;
}

}  // namespace

void LastSecond::Add(std::size_t key, std::int64_t timeNs) {
  if (timeNs > latestNs_) latestNs_ = timeNs;
  // A frame from before the window (a clock that went back) is not in it.
  if (Before(timeNs, latestNs_)) return;
  window_.push_back({timeNs, key});
  if (key != kNoKey) {
    if (key >= perKey_.size()) perKey_.resize(key + 1, 0);
    ++perKey_[key];
  }
  while (!window_.empty() &&
         (Before(window_.front().timeNs, latestNs_) || window_.size() > kMaxFrames)) {
    Drop();
  }
}

void LastSecond::Drop() {
  const Entry& e = window_.front();
  if (e.key != kNoKey) --perKey_[e.key];
  window_.pop_front();
}

void LastSecond::Clear() {
  window_.clear();
  perKey_.clear();
  latestNs_ = INT64_MIN;
}

}  // namespace tarv
