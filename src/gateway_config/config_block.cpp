/*
 * Translates between the gateway's baud-rate codes and their display texts by scanning kBaudRates.
 */
#include "gateway_config/config_block.h"

namespace tarv {

std::string_view BaudRateText(std::uint8_t code) {
  for (const BaudRate& rate : kBaudRates) {
    if (rate.code == code) return rate.text;
  }
  // Recurses once at most, since the default code 2 is in kBaudRates.
  return BaudRateText(kDefaultBaudRateCode);
}

std::optional<std::uint8_t> BaudRateCode(std::string_view text) {
  for (const BaudRate& rate : kBaudRates) {
    if (rate.text == text) return rate.code;
  }
  return std::nullopt;
}

}  // namespace tarv
