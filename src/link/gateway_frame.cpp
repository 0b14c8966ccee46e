/*
 * Converts between the gateway's record bytes and CanFrame, keeping no state. A received record
 * passes through DecodeReceivedRecord, which splits off a leading stamp before the frame itself is
 * decoded.
 */
#include "link/gateway_frame.h"
#include "net/big_endian.h"

namespace tarv {
CanFrame DecodeGatewayFrame(const std::uint8_t* record) {
  CanFrame frame;
  const std::uint8_t info = record[0];
  frame.extended = (info & 0x80) != 0;
  frame.remote = (info & 0x40) != 0;
  frame.length = info & 0x0F;
  // The mask depends on the extended bit read above: identifier bytes FF FF 01 23 give 123 in a
  // standard frame but 1FFF0123 in an extended one.
  frame.id = net::ReadBig32(record + 1) & (frame.extended ? 0x1FFFFFFF : 0x7FF);
  std::copy_n(record + 5, 8, frame.data.begin());
  return frame;
}

std::uint32_t DecodeTimeStamp(const std::uint8_t* record) { return net::ReadBig32(record); }

ReceivedRecord DecodeReceivedRecord(std::span<const std::uint8_t> record) {
  // The span's size alone tells the two layouts apart, so callers pass exactly one record.
  if (record.size() >= kStampedFrameSize) {
    return {DecodeGatewayFrame(record.data() + 4), DecodeTimeStamp(record.data())};
  }
  return {DecodeGatewayFrame(record.data()), std::nullopt};
}

void EncodeGatewayFrame(const CanFrame& frame, std::uint8_t* out) {
  // The length is not masked, so it must stay within 0..15 to leave the flag bits intact.
  out[0] = static_cast<std::uint8_t>(frame.length | (frame.extended ? 0x80 : 0) |
                                     (frame.remote ? 0x40 : 0));
  net::WriteBig32(out + 1, frame.id);
  std::copy_n(frame.data.begin(), 8, out + 5);
}

std::array<std::uint8_t, kGatewayFrameSize> EncodeGatewayFrame(const CanFrame& frame) {
  std::array<std::uint8_t, kGatewayFrameSize> out{};
  EncodeGatewayFrame(frame, out.data());
  return out;
}

}  // namespace tarv
