// What a client sends the simulator's configuration port, in arbitrary pieces, frame-list text
// and lines of its file of frames received: never a crash, and nothing buffered beyond one
// command.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "config_requests.h"
#include "frame_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarv::sim::ConfigRequestParser parser;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 70);
    parser.Feed({data + at, n});
    if (parser.Buffered() >= tarv::GatewayConfigBlock::kSize) std::abort();
    at += n;
  }
  std::vector<tarv::CanFrame> frames;
  std::string error;
  const bool ok = tarv::sim::ParseFrameList(
      std::string_view(reinterpret_cast<const char*>(data), size), frames, error);
  if (ok != error.empty()) std::abort();
  for (const auto& frame : frames) {
    if (tarv::sim::ParseFrameLine(tarv::sim::FormatFrameLine(frame)).frame != frame) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t begin = 0; begin <= size;) {
    const std::size_t end = std::min(text.find('\n', begin), size);
    if (const auto line = tarv::sim::ParseReceivedLine(text.substr(begin, end - begin))) {
      const auto again =
          tarv::sim::ParseReceivedLine(tarv::sim::FormatReceivedLine(line->at, line->frame));
      if (!again || again->at != line->at || again->frame != line->frame) std::abort();
    }
    begin = end + 1;
  }
  return 0;
}
