/*
 * Turns a J1939 parameter group, given as its number and data bytes, into a line of text appended
 * to the caller's string. AppendJ1939Text picks a writer by the number: requests and
 * acknowledgments name the group they speak of, address claims and diagnostic messages are split
 * into bit fields, and three measured groups show one scaled value. Other groups show their number
 * and, where J1939PgnName has one, their name. The writers check the data length before reading,
 * since a frame may be short.
 */
#include <string_view>

#include "protocols/j1939.h"
#include "protocols/protocol_text.h"

namespace tarv {

namespace {

constexpr std::uint32_t kPgnEec1 = 61444, kPgnCcvs1 = 65265, kPgnEt1 = 65262;

// The low byte comes first: 68 13 reads as 0x1368 = 4968. The caller must have checked that at + 1
// lies inside the data.
std::uint16_t Le16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

// J1939 marks values that are missing or in error by the top of their range.
void AppendMeasured(std::string& out, std::string_view name, std::span<const std::uint8_t> d,
                    std::size_t at, bool twoBytes, double scale, double offset, int decimals,
                    std::string_view unit) {
  out += name;
  out += ' ';
  if (d.size() < at + (twoBytes ? 2 : 1)) {
    out += "(short frame)";
    return;
  }
  const std::uint32_t raw = twoBytes ? Le16(d, at) : d[at];
  // This test must come before the scaling: a coolant byte of 0xFF would otherwise read as 215 °C.
  if (raw > (twoBytes ? 0xFAFFu : 0xFAu)) {
    out += "not available";
    return;
  }
  // A coolant byte of 130 gives 130 * 1 - 40 = 90 °C, and a speed word of 4968 gives 4968 * 0.125
  // = 621 rpm.
  AppendNumber(out, raw * scale + offset, decimals);
  out += ' ';
  out += unit;
}

// The states 2 and 3 give an empty text, which the caller treats as not on.
std::string_view LampState(std::uint8_t bits) { return bits == 0 ? "off" : bits == 1 ? "on" : ""; }

void AppendDiagnosticMessage(std::string& out, std::string_view name,
                             std::span<const std::uint8_t> d) {
  out += name;
  if (d.size() < 2) return;
  bool any = false;
  // Fault entries take four bytes each, after the first two. An incomplete entry at the end is
  // left out, so 8 data bytes hold one fault and two spare bytes.
  for (std::size_t k = 2; k + 4 <= d.size(); k += 4) {
    // The SPN has 19 bits: two bytes, the low one first, then the top three bits of the third
    // byte. Bytes 6E 00 03 give SPN 110 and, from the low five bits, FMI 3.
    const std::uint32_t spn =
        d[k] | std::uint32_t{d[k + 1]} << 8 | std::uint32_t(d[k + 2] >> 5) << 16;
    const std::uint32_t fmi = d[k + 2] & 0x1F, oc = d[k + 3] & 0x7F;
    // A message with no fault carries zeros, and its padding ones.
    if (spn == 0 && fmi == 0 && oc == 0) continue;
    if (spn == 0x7FFFF && fmi == 0x1F) continue;
    out += any ? "; SPN " : " SPN ";
    out += std::to_string(spn);
    out += " FMI ";
    out += std::to_string(fmi);
    out += " OC ";
    out += std::to_string(oc);
    any = true;
  }
  if (!any) out += " no active faults";
  static constexpr std::string_view kLamps[] = {"MIL", "red stop lamp", "amber warning lamp",
                                                "protect lamp"};
  bool lamp = false;
  for (int k = 0; k < 4; ++k) {
    // The shifts run 6, 4, 2, 0, so kLamps must stay ordered from the highest bit pair down. A
    // byte of 0x44 lights the first and third: " (MIL on, amber warning lamp on)".
    const std::string_view state = LampState((d[0] >> (6 - 2 * k)) & 0x3);
    if (state != "on") continue;
    out += lamp ? ", " : " (";
    out += kLamps[k];
    out += " on";
    lamp = true;
  }
  if (lamp) out += ')';
}

void AppendName(std::string& out, std::span<const std::uint8_t> d) {
  if (d.size() < 8) {
    out += "Address claimed (short frame)";
    return;
  }
  std::uint64_t name = 0;
  // The last byte goes in first and ends up on top, so the bit positions below count from the
  // lowest bit of d[0].
  for (int k = 7; k >= 0; --k) name = name << 8 | d[static_cast<std::size_t>(k)];
  const auto field = [&](int from, int bits) {
    return std::to_string((name >> from) & ((std::uint64_t{1} << bits) - 1));
  };
  out += "Address claimed: identity ";
  out += field(0, 21);
  out += ", manufacturer ";
  out += field(21, 11);
  out += ", ECU instance ";
  out += field(32, 3);
  out += ", function instance ";
  out += field(35, 5);
  out += ", function ";
  out += field(40, 8);
  out += ", vehicle system ";
  // Bit 48 belongs to no field shown: the function ends at bit 47 and the vehicle system starts at
  // 49.
  out += field(49, 7);
  out += ", vehicle system instance ";
  out += field(56, 4);
  out += ", industry group ";
  out += field(60, 3);
  out += (name >> 63) ? ", arbitrary address capable" : ", fixed address";
}

void AppendPgn(std::string& out, std::uint32_t pgn) {
  out += "PGN ";
  out += std::to_string(pgn);
  const std::string_view name = J1939PgnName(pgn);
  if (!name.empty()) {
    out += " (";
    out += name;
    out += ')';
  }
}

}  // namespace

std::string_view J1939PgnName(std::uint32_t pgn) {
  switch (pgn) {
    case kPgnRequest: return "Request";
    case kPgnAcknowledgment: return "Acknowledgment";
    case kPgnTpCm: return "TP.CM";
    case kPgnTpDt: return "TP.DT";
    case kPgnAddressClaimed: return "Address Claimed";
    case kPgnDm1: return "DM1";
    case kPgnDm2: return "DM2";
    case kPgnEec1: return "EEC1";
    case kPgnCcvs1: return "CCVS1";
    case kPgnEt1: return "ET1";
    case 0xEF00: return "Proprietary A";
    default: return pgn >= 0xFF00 && pgn <= 0xFFFF ? "Proprietary B" : std::string_view{};
  }
}

void AppendJ1939Text(std::string& out, std::uint32_t pgn, std::span<const std::uint8_t> d) {
  switch (pgn) {
    case kPgnRequest:
      out += "Request ";
      if (d.size() < 3) {
        out += "(short frame)";
        return;
      }
      // The requested number is 18 bits wide, low byte first. Data EE FE 00 gives 0xFEEE = 65262
      // and the text "Request PGN 65262 (ET1)".
      return AppendPgn(out, d[0] | std::uint32_t{d[1]} << 8 | std::uint32_t(d[2] & 0x03) << 16);
    case kPgnAcknowledgment: {
      static constexpr std::string_view kControl[] = {"ACK", "NACK", "access denied",
                                                      "cannot respond"};
      out += "Acknowledgment: ";
      if (d.size() < 8) {
        out += "(short frame)";
        return;
      }
      if (d[0] < 4) {
        out += kControl[d[0]];
      } else {
        out += "control ";
        out += std::to_string(d[0]);
      }
      out += ' ';
      // The acknowledged group stands in the last three of the eight bytes, which is why shorter
      // data was turned away above.
      return AppendPgn(out, d[5] | std::uint32_t{d[6]} << 8 | std::uint32_t(d[7] & 0x03) << 16);
    }
    case kPgnAddressClaimed: return AppendName(out, d);
    case kPgnDm1: return AppendDiagnosticMessage(out, "DM1", d);
    case kPgnDm2: return AppendDiagnosticMessage(out, "DM2", d);
    case kPgnEec1: return AppendMeasured(out, "Engine speed", d, 3, true, 0.125, 0, 3, "rpm");
    case kPgnCcvs1:
      return AppendMeasured(out, "Wheel-based vehicle speed", d, 1, true, 1.0 / 256, 0, 3, "km/h");
    case kPgnEt1:
      return AppendMeasured(out, "Engine coolant temperature", d, 0, false, 1, -40, 0, "°C");
    default: return AppendPgn(out, pgn);
  }
}

}  // namespace tarv
