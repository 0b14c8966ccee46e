/*
 * Keeps the extended identifiers in a power-of-two table with linear probing, and turns both
 * tables into a map at the end. AddAll merges the counters of separate pieces: standard slots add
 * up by index, extended ones are hashed in again.
 */
#include "timeline/id_counter.h"

namespace tarv {

void IdCounter::AddExtended(std::uint32_t value, std::uint64_t count) {
  for (;;) {
    const std::size_t mask = extended_.size() - 1;
    for (std::size_t i = (value * 0x9E3779B1u) >> 7 & mask;; i = (i + 1) & mask) {
      Slot& slot = extended_[i];
      if (slot.value == value) {
        slot.count += count;
        return;
      }
      if (slot.value == 0) {
        // At most half the slots fill, so a probe always meets an empty one: of 64, the 33rd value
        // doubles the table and the outer loop tries again.
        if ((extendedUsed_ + 1) * 2 > extended_.size()) break;  // grow first
        slot = {value, count};
        ++extendedUsed_;
        return;
      }
    }
    std::vector<Slot> old(extended_.size() * 2);
    old.swap(extended_);
    extendedUsed_ = 0;
    for (const Slot& slot : old) {
      if (slot.value != 0) AddExtended(slot.value, slot.count);
    }
  }
}

void IdCounter::AddAll(const IdCounter& other) {
  for (std::size_t i = 0; i < kStandardSlots; ++i) standard_[i] += other.standard_[i];
  for (const Slot& slot : other.extended_) {
    if (slot.value != 0) AddExtended(slot.value, slot.count);
  }
}

std::unordered_map<std::uint32_t, std::uint64_t> IdCounter::ToMap() const {
  std::unordered_map<std::uint32_t, std::uint64_t> map;
  for (std::size_t i = 0; i < kStandardSlots; ++i) {
    if (standard_[i] != 0) {
      // Undoes Add's indexing: slot 0x923 becomes 0x123 with the remote flag.
      map[static_cast<std::uint32_t>(i & 0x7FF) | ((i & 0x800) != 0 ? RowKey::kRemoteFlag : 0)] =
          standard_[i];
    }
  }
  for (const Slot& slot : extended_) {
    if (slot.value != 0) map[slot.value] = slot.count;
  }
  return map;
}

}  // namespace tarv
