// What the log readers and writers share: the frame record's key and time arithmetic, and the
// counts of what a reader took and passed over.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/frame_record.h"
#include "core/row_sequence.h"

namespace tarv {

inline constexpr std::int64_t kLogNsPerSecond = 1'000'000'000;

// Times of outside files are checked before they are added up: nothing when the sum does not
// fit the nanoseconds of 64 bits (about 292 years either side of 1970).
inline std::optional<std::int64_t> AddNs(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}
inline std::optional<std::int64_t> SecondsNs(std::int64_t seconds, std::int64_t ns) {
  std::int64_t whole;
  if (__builtin_mul_overflow(seconds, kLogNsPerSecond, &whole)) return std::nullopt;
  return AddNs(whole, ns);
}
// b - a, or 0 when it does not fit.
inline std::int64_t NsBetween(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  return __builtin_sub_overflow(b, a, &difference) ? 0 : difference;
}

// What a reader took and what it passed over, by kind ("error frames", "CAN FD frames", ...).
struct ReadCounts {
  std::uint64_t frames = 0;
  std::map<std::string, std::uint64_t> skipped;
  std::set<unsigned> channels;  // the channels a log of several names its frames by
  // "frames of channels 1, 2 read as one bus": empty unless several were merged.
  std::string MergedChannels() const {
    if (channels.size() < 2) return {};
    std::string text = "frames of channels ";
    for (const unsigned c : channels)
      text += (c == *channels.begin() ? "" : ", ") + std::to_string(c);
    return text + " read as one bus";
  }
  std::uint64_t Skipped() const {
    std::uint64_t n = 0;
    for (const auto& [kind, count] : skipped) n += count;
    return n;
  }
  // "3 CAN FD frames, 1 error frames": what was skipped, by kind; empty when nothing was.
  std::string SkippedKinds() const {
    std::string text;
    for (const auto& [kind, count] : skipped) {
      text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    }
    return text;
  }
};

}  // namespace tarv
