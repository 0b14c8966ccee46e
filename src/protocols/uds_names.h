// The names ISO 14229-1 gives diagnostic services and negative response codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarv {

// A request's service name (a positive response's is that of service - 0x40); empty when the
// standard defines no such service.
std::string_view UdsServiceName(std::uint8_t service);
// A negative response code's name; empty for codes the standard leaves reserved.
std::string_view UdsNrcName(std::uint8_t code);
// Services whose first byte after the service identifier is a sub-function.
bool UdsHasSubFunction(std::uint8_t service);

}  // namespace tarv
