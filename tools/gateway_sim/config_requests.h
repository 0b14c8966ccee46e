// Cuts the bytes a client sends to the configuration port into commands:
//   0x33 + 2 bytes   query the image
//   0x34 + 62 bytes  write the image (63 bytes in all)
//   0x35 + 3 bytes   restart
// A byte that starts no command is dropped; a command still incomplete waits for more bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gateway_config/config_block.h"

namespace tarv::sim {

struct ConfigRequest {
  enum class Kind { Query, Write, Restart } kind;
  GatewayConfigBlock image;  // Write only
};

class ConfigRequestParser {
 public:
  std::vector<ConfigRequest> Feed(std::span<const std::uint8_t> bytes);
  std::size_t Buffered() const { return buffer_.size(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tarv::sim
