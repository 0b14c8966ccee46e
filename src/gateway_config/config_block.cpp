#include "gateway_config/config_block.h"

namespace tarv {

std::string_view BaudRateText(std::uint8_t code) {
  static constexpr std::string_view kTexts[] = {"1000K", "500K", "250K", "125K",
                                                "100K",  "50K",  "20K",  "10K"};
  return code < std::size(kTexts) ? kTexts[code] : "250K";
}

}  // namespace tarv
