// Byte stream in arbitrary read splits: the cutter must yield the records a single read of
// the whole stream yields, at the same boundaries, and never read outside its input.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/gateway_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t record = (data[0] & 1) ? tarv::kStampedFrameSize : tarv::kGatewayFrameSize;
  const std::uint8_t splitSeed = data[1];
  const std::uint8_t* stream = data + 2;
  const std::size_t length = size - 2;

  std::vector<std::uint8_t> cut;
  tarv::RecordCutter cutter(record);
  std::size_t at = 0, step = 0;
  while (at < length) {
    const std::size_t n = std::min<std::size_t>(length - at, 1 + (splitSeed * (step + 1)) % 41);
    cutter.Feed({stream + at, n}, [&](const std::uint8_t* r) {
      cut.insert(cut.end(), r, r + record);
      (void)tarv::DecodeGatewayFrame(r + (record - tarv::kGatewayFrameSize));
    });
    at += n;
    ++step;
  }
  const std::size_t whole = length / record * record;
  if (cut.size() != whole || cutter.Pending() != length - whole ||
      (whole != 0 && std::memcmp(cut.data(), stream, whole) != 0)) {
    std::abort();
  }
  std::size_t datagramRecords = 0;
  tarv::CutDatagram({stream, length}, record, [&](const std::uint8_t*) { ++datagramRecords; });
  if (datagramRecords > length / record) std::abort();
  return 0;
}
