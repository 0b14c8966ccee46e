// Rows per filter key value (an identifier with its extended and remote flags), counted at the
// speed of a file scan: standard identifiers in a table of their own, extended ones in an open
// hash table. A hash map would cost as much as finding the rows.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/row_sequence.h"

namespace tarv {

class IdCounter {
 public:
  IdCounter() : standard_(kStandardSlots, 0), extended_(64) {}

  void Add(std::uint32_t value) {
    if ((value & RowKey::kExtendedFlag) == 0) {
      ++standard_[(value & 0x7FF) | ((value & RowKey::kRemoteFlag) != 0 ? 0x800 : 0)];
      return;
    }
    AddExtended(value);
  }
  void AddAll(const IdCounter& other);
  std::unordered_map<std::uint32_t, std::uint64_t> ToMap() const;

 private:
  static constexpr std::size_t kStandardSlots = 0x1000;
  struct Slot {
    std::uint32_t value = 0;  // 0: empty (an extended value always has its flag)
    std::uint64_t count = 0;
  };
  void AddExtended(std::uint32_t value, std::uint64_t count = 1);
  std::vector<std::uint64_t> standard_;
  std::vector<Slot> extended_;
  std::size_t extendedUsed_ = 0;
};

}  // namespace tarv
