/*
 * Turns a byte stream, which may split or join commands at any point, into whole requests, keeping
 * an unfinished tail in the parser for the next Feed call.
 */
#include "config_requests.h"

#include <algorithm>

namespace tarv::sim {

std::vector<ConfigRequest> ConfigRequestParser::Feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  std::vector<ConfigRequest> requests;
  std::size_t at = 0;
  while (at < buffer_.size()) {
    std::size_t need = 0;
    ConfigRequest::Kind kind{};
    switch (buffer_[at]) {
      case kQueryConfigCode:
        need = kQueryConfig.size();
        kind = ConfigRequest::Kind::Query;
        break;
      case kWriteConfigCode:
        need = GatewayConfigBlock::kSize;
        kind = ConfigRequest::Kind::Write;
        break;
      case kRestartCode:
        need = kRestartGateway.size();
        kind = ConfigRequest::Kind::Restart;
        break;
      default: ++at; continue;
    }
    // Leaves the loop with `at` still on the command's first byte, so the next Feed starts from it
    // again.
    if (buffer_.size() - at < need) break;
    ConfigRequest request{kind, {}};
    if (kind == ConfigRequest::Kind::Write) {
      std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at), need,
                  request.image.bytes.begin());
    }
    requests.push_back(request);
    at += need;
  }
  // Only consumed bytes go: after a whole query followed by a lone 0x34, one request is returned
  // and the 0x34 stays.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  return requests;
}

}  // namespace tarv::sim
