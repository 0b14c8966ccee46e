// The gateway's binary frame records and the cutting of received bytes into them.
//
// GatewayFrame, 13 bytes:  info | identifier (4, big-endian) | data (8)
//   info bit 7 extended, bit 6 remote, bits 3..0 data length (0..15)
//   02 00 00 01 23 11 22 00 00 00 00 00 00 -> standard data frame 123, length 2, data 11 22
//   88 18 FF 50 E5 01 .. 08                -> extended data frame 18FF50E5, length 8
//   42 FF FF 07 FF ...                     -> standard remote frame 7FF (bytes 1, 2 ignored)
// StampedGatewayFrame, 17 bytes: time stamp (4, big-endian, ms, wraps) | GatewayFrame
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/can_frame.h"

namespace tarv {

inline constexpr std::size_t kGatewayFrameSize = 13;
inline constexpr std::size_t kStampedFrameSize = 17;
inline constexpr std::size_t kTcpReadSize = 1105;         // 85 x 13 and 65 x 17
inline constexpr std::size_t kDatagramBufferSize = 1445;  // 85 x 17

CanFrame DecodeGatewayFrame(const std::uint8_t* record);    // 13 bytes
std::uint32_t DecodeTimeStamp(const std::uint8_t* record);  // first 4 bytes of a stamped record

// A received record of either size: the frame, and the gateway's stamp when it has one.
struct ReceivedRecord {
  CanFrame frame;
  std::optional<std::uint32_t> gatewayStampMs;
};
ReceivedRecord DecodeReceivedRecord(std::span<const std::uint8_t> record);

// The record as this system sends it: length OR 0x80 extended OR 0x40 remote; the identifier
// written whole, big-endian, without masking.
std::array<std::uint8_t, kGatewayFrameSize> EncodeGatewayFrame(const CanFrame& frame);
void EncodeGatewayFrame(const CanFrame& frame, std::uint8_t* out);

inline constexpr std::size_t RecordSize(bool stamped) {
  return stamped ? kStampedFrameSize : kGatewayFrameSize;
}

// Cuts a TCP byte stream into records. A read that ends inside a record keeps the partial
// record and completes it with the next read, so every record is taken at its true boundary.
class RecordCutter {
 public:
  explicit RecordCutter(std::size_t recordSize) : size_(recordSize) {}

  template <typename OnRecord>
  void Feed(std::span<const std::uint8_t> bytes, OnRecord&& onRecord) {
    std::size_t at = 0;
    if (pending_ != 0) {
      const std::size_t take = std::min(size_ - pending_, bytes.size());
      std::copy_n(bytes.data(), take, partial_.data() + pending_);
      pending_ += take;
      at = take;
      if (pending_ < size_) return;
      onRecord(static_cast<const std::uint8_t*>(partial_.data()));
      pending_ = 0;
    }
    for (; bytes.size() - at >= size_; at += size_) onRecord(bytes.data() + at);
    pending_ = bytes.size() - at;
    std::copy_n(bytes.data() + at, pending_, partial_.data());
  }

  std::size_t Pending() const { return pending_; }
  void Clear() { pending_ = 0; }

 private:
  std::size_t size_;
  std::size_t pending_ = 0;
  std::array<std::uint8_t, kStampedFrameSize> partial_{};
};

// The records of one datagram: none when its first 17 bytes are all zero (a shorter datagram
// of zeros included: the check reads a buffer cleared after every datagram), otherwise
// floor(n / size) records from the first byte; a shorter remainder is dropped.
inline bool IsZeroDatagram(std::span<const std::uint8_t> datagram) {
  const std::size_t checked = std::min(datagram.size(), kStampedFrameSize);
  return std::all_of(datagram.begin(), datagram.begin() + checked,
                     [](std::uint8_t b) { return b == 0; });
}
template <typename OnRecord>
std::size_t CutDatagram(std::span<const std::uint8_t> datagram, std::size_t recordSize,
                        OnRecord&& onRecord) {
  if (IsZeroDatagram(datagram)) return 0;
  const std::size_t count = datagram.size() / recordSize;
  for (std::size_t i = 0; i < count; ++i) onRecord(datagram.data() + i * recordSize);
  return count;
}

}  // namespace tarv
