// A decoded CAN frame: what a gateway record carries, before it becomes row texts.
#pragma once

#include <array>
#include <cstdint>

namespace tarv {

enum class Direction : std::uint8_t { Receive, Send };

struct CanFrame {
  std::uint32_t id = 0;  // 11 or 29 significant bits after decoding
  bool extended = false;
  bool remote = false;
  std::uint8_t length = 0;  // the record's 4-bit length field, 0 to 15
  std::array<std::uint8_t, 8> data{};

  // A length field above 8 still shows only the 8 bytes a record carries.
  std::uint8_t ShownBytes() const { return length < 8 ? length : 8; }
  bool operator==(const CanFrame&) const = default;
};

}  // namespace tarv
