#include "link/gateway_frame.h"

namespace tarv {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

CanFrame DecodeGatewayFrame(const std::uint8_t* record) {
  CanFrame frame;
  const std::uint8_t info = record[0];
  frame.extended = (info & 0x80) != 0;
  frame.remote = (info & 0x40) != 0;
  frame.length = info & 0x0F;
  frame.id = frame.extended ? BigEndian32(record + 1) & 0x1FFFFFFF
                            : ((std::uint32_t{record[3]} << 8) | record[4]) & 0x7FF;
  std::copy_n(record + 5, 8, frame.data.begin());
  return frame;
}

std::uint32_t DecodeTimeStamp(const std::uint8_t* record) { return BigEndian32(record); }

ReceivedRecord DecodeReceivedRecord(std::span<const std::uint8_t> record) {
  if (record.size() >= kStampedFrameSize) {
    return {DecodeGatewayFrame(record.data() + 4), DecodeTimeStamp(record.data())};
  }
  return {DecodeGatewayFrame(record.data()), std::nullopt};
}

void EncodeGatewayFrame(const CanFrame& frame, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(frame.length | (frame.extended ? 0x80 : 0) |
                                     (frame.remote ? 0x40 : 0));
  out[1] = static_cast<std::uint8_t>(frame.id >> 24);
  out[2] = static_cast<std::uint8_t>(frame.id >> 16);
  out[3] = static_cast<std::uint8_t>(frame.id >> 8);
  out[4] = static_cast<std::uint8_t>(frame.id);
  std::copy_n(frame.data.begin(), 8, out + 5);
}

std::array<std::uint8_t, kGatewayFrameSize> EncodeGatewayFrame(const CanFrame& frame) {
  std::array<std::uint8_t, kGatewayFrameSize> out{};
  EncodeGatewayFrame(frame, out.data());
  return out;
}

}  // namespace tarv
