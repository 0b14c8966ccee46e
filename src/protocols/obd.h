// OBD-II (SAE J1979) on ISO-TP: what a request asks for and a response tells, in plain words,
// for the PIDs whose formulas are public.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarv {

// Services 01 to 0A and their positive responses 41 to 4A.
inline bool IsObdService(std::uint8_t sid) {
  return (sid >= 0x01 && sid <= 0x0A) || (sid >= 0x41 && sid <= 0x4A);
}

// The text of a request (service 01 to 0A) or a positive response (41 to 4A); `payload` starts
// with the service identifier.
void AppendObdText(std::string& out, std::span<const std::uint8_t> payload);

// What a service does: "Current data", "Trouble codes", "Vehicle information".
std::string_view ObdServiceName(std::uint8_t sid);

// A diagnostic trouble code as its letter and four digits: "P0301".
void AppendObdTroubleCode(std::string& out, std::uint8_t a, std::uint8_t b);

}  // namespace tarv
