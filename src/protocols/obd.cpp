/*
 * Puts OBD-II requests and positive responses into words. AppendObdText splits on the service
 * byte: below 0x40 it lists what is asked for, otherwise it takes 0x40 off and reads the answer.
 * Answers with live or frozen data are walked PID by PID through AppendPidValue, which also
 * reports how many bytes it used so that the walk can find the next PID. Trouble codes and vehicle
 * information have writers of their own, and what cannot be read is shown as hex bytes.
 */
#include "protocols/obd.h"

#include <string_view>

#include "protocols/protocol_text.h"

namespace tarv {

namespace {

// `bytes` is the length of the PID's value in a response. It has to be right for the PIDs behind
// it too, because the next one is looked for directly after those bytes.
struct Pid {
  std::uint8_t pid;
  std::uint8_t bytes;
  std::string_view name;
};

// Engine load, temperatures and the like: the PIDs whose formulas SAE J1979 publishes and a
// scan tool shows first.
constexpr Pid kPids[] = {
    {0x01, 4, "Monitor status"},
    {0x04, 1, "Engine load"},
    {0x05, 1, "Coolant temperature"},
    {0x0C, 2, "Engine speed"},
    {0x0D, 1, "Vehicle speed"},
    {0x0F, 1, "Intake air temperature"},
    {0x10, 2, "MAF air flow rate"},
    {0x11, 1, "Throttle position"},
    {0x1F, 2, "Run time since engine start"},
    {0x2F, 1, "Fuel tank level"},
    {0x46, 1, "Ambient air temperature"},
    {0x5C, 1, "Engine oil temperature"},
};

const Pid* FindPid(std::uint8_t pid) {
  for (const Pid& p : kPids) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

// PIDs 0x00, 0x20, 0x40 and so on carry a bit map of the 32 PIDs that follow them instead of a
// value.
bool IsSupportMap(std::uint8_t pid) { return pid % 0x20 == 0; }

void AppendPidName(std::string& out, std::uint8_t pid) {
  if (IsSupportMap(pid)) {
    out += "PIDs supported ";
    // The range starts one past the map's own PID: 0x20 gives "PIDs supported 21-40".
    AppendHex(out, pid + 1u, 2);
    out += '-';
    AppendHex(out, pid + 0x20u, 2);
  } else if (const Pid* p = FindPid(pid)) {
    out += p->name;
  } else {
    out += "PID ";
    AppendHex(out, pid, 2);
  }
}

void AppendValue(std::string& out, double value, int decimals, std::string_view unit) {
  AppendNumber(out, value, decimals);
  out += ' ';
  out += unit;
}

// One PID's value from its bytes; false when the PID's length is not known.
bool AppendPidValue(std::string& out, std::uint8_t pid, std::span<const std::uint8_t> d,
                    std::size_t& used) {
  std::size_t need = 0;
  if (IsSupportMap(pid)) {
    need = 4;
  } else if (const Pid* p = FindPid(pid)) {
    need = p->bytes;
  }
  // On false neither `out` nor `used` has been touched, so the caller can write the PID and its
  // raw bytes itself without a doubled name.
  if (need == 0 || d.size() < need) return false;
  used = need;
  AppendPidName(out, pid);
  if (IsSupportMap(pid)) {
    const std::uint32_t bits =
        std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
    out += ':';
    bool any = false;
    for (int k = 0; k < 32; ++k) {
      // The highest bit of the first byte stands for the PID right after the map. For PID 00,
      // bytes 80 00 00 01 list 01 and 20.
      if (!(bits & (0x80000000u >> k))) continue;
      out += ' ';
      AppendHex(out, pid + 1u + static_cast<std::uint32_t>(k), 2);
      any = true;
    }
    if (!any) out += " none";
    return true;
  }
  out += ' ';
  // One-byte PIDs leave `ab` at 0, since d[1] may not exist. For engine speed, 1A F8 gives 256 *
  // 26 + 248 = 6904, and 6904 / 4 = 1726 rpm.
  const double a = d[0], ab = need >= 2 ? 256.0 * d[0] + d[1] : 0;
  switch (pid) {
    case 0x01: {
      // The top bit is the lamp and the other seven the number of codes: 0x83 reads "MIL on, 3
      // trouble codes".
      out += d[0] & 0x80 ? "MIL on, " : "MIL off, ";
      out += std::to_string(d[0] & 0x7F);
      out += " trouble codes";
      break;
    }
    case 0x04:
    case 0x11:
    case 0x2F: AppendValue(out, a * 100.0 / 255.0, 2, "%"); break;
    case 0x05:
    case 0x0F:
    case 0x46:
    case 0x5C: AppendValue(out, a - 40, 0, "°C"); break;
    case 0x0C: AppendValue(out, ab / 4.0, 2, "rpm"); break;
    case 0x0D: AppendValue(out, a, 0, "km/h"); break;
    case 0x10: AppendValue(out, ab / 100.0, 2, "g/s"); break;
    case 0x1F: AppendValue(out, ab, 0, "s"); break;
    // A PID added to kPids needs a case above as well; without one its bytes are consumed but only
    // its name is shown.
    default: break;
  }
  return true;
}

void AppendRest(std::string& out, std::span<const std::uint8_t> rest) {
  if (rest.empty()) return;
  out += ": ";
  AppendHexBytes(out, rest);
}

}  // namespace

std::string_view ObdServiceName(std::uint8_t sid) {
  switch (sid) {
    case 0x01: return "Current data";
    case 0x02: return "Freeze frame";
    case 0x03: return "Trouble codes";
    case 0x04: return "Clear trouble codes";
    case 0x05: return "Oxygen sensor test results";
    case 0x06: return "On-board monitoring test results";
    case 0x07: return "Pending trouble codes";
    case 0x08: return "Control of on-board system";
    case 0x09: return "Vehicle information";
    case 0x0A: return "Permanent trouble codes";
    default: return "OBD service";
  }
}

namespace {

std::string_view InfoName(std::uint8_t pid) {
  switch (pid) {
    case 0x02: return "VIN";
    case 0x04: return "Calibration ID";
    case 0x06: return "Calibration verification number";
    case 0x0A: return "ECU name";
    default: return {};
  }
}

// Service 09's answer: a count of items, then text for VIN, calibration IDs and ECU name.
void AppendVehicleInfo(std::string& out, std::uint8_t pid, std::span<const std::uint8_t> d) {
  if (IsSupportMap(pid)) {
    std::size_t used = 0;
    // Taking the last four bytes reads the map whether or not a count byte stands before it. With
    // fewer than four the call fails without writing, and the hex form below takes over.
    if (AppendPidValue(out, pid, d.size() >= 4 ? d.last(4) : d, used)) return;
  }
  const std::string_view name = InfoName(pid);
  if (name.empty()) {
    out += "Vehicle information ";
    AppendHex(out, pid, 2);
    AppendRest(out, d);
    return;
  }
  out += name;
  // Verification numbers are binary, so they are shown as hex, with the count byte still in front.
  if (name == "Calibration verification number" || d.empty()) return AppendRest(out, d);
  // The first byte counts the items; what follows is text padded with zero bytes.
  std::string text;
  for (const std::uint8_t c : d.subspan(1)) {
    if (c == 0) continue;
    // The text is gathered apart from `out`, so that one unprintable byte can still turn the whole
    // answer into hex.
    if (c < 0x20 || c > 0x7E) return AppendRest(out, d);
    text += static_cast<char>(c);
  }
  out += ' ';
  out += text;
}

void AppendCodes(std::string& out, std::uint8_t sid, std::span<const std::uint8_t> d) {
  out += ObdServiceName(sid);
  out += ':';
  // On CAN the codes follow a count of them; a count that does not fit is taken as a code.
  if (!d.empty() && d.size() % 2 == 1 && std::size_t{d[0]} * 2 == d.size() - 1) d = d.subspan(1);
  bool any = false;
  // Codes are byte pairs, and a single byte left at the end is ignored. Data 02 03 01 04 20 has a
  // count of 2 that fits its five bytes, so it is dropped and the rest reads P0301, P0420.
  for (std::size_t k = 0; k + 1 < d.size(); k += 2) {
    if (d[k] == 0 && d[k + 1] == 0) continue;  // padding
    out += any ? ", " : " ";
    AppendObdTroubleCode(out, d[k], d[k + 1]);
    any = true;
  }
  if (!any) out += " none";
}

}  // namespace

void AppendObdTroubleCode(std::string& out, std::uint8_t a, std::uint8_t b) {
  // The top two bits choose the letter and the next two the first digit, which therefore stays
  // within 0 to 3. Bytes C1 00 give U0100.
  out += "PCBU"[a >> 6];
  AppendHex(out, (a >> 4) & 0x3u, 1);
  AppendHex(out, a & 0x0Fu, 1);
  AppendHex(out, b, 2);
}

void AppendObdText(std::string& out, std::span<const std::uint8_t> payload) {
  if (payload.empty()) return;
  const std::uint8_t sid = payload[0];
  const std::span<const std::uint8_t> d = payload.subspan(1);
  if (sid < 0x40) {
    out += ObdServiceName(sid);
    if (sid == 0x01 || sid == 0x02 || sid == 0x09) {
      // Service 02 names each PID with a frame number after it.
      const std::size_t step = sid == 0x02 ? 2 : 1;
      // The step of 2 passes over the frame number, so that it is not taken for another PID.
      for (std::size_t k = 0; k < d.size(); k += step) {
        out += k == 0 ? ": " : ", ";
        if (sid == 0x09) {
          const std::string_view name = InfoName(d[k]);
          if (!name.empty()) {
            out += name;
            continue;
          }
        }
        AppendPidName(out, d[k]);
      }
    }
    return;
  }
  switch (sid - 0x40) {
    case 0x01:
    case 0x02: {
      // Each PID is followed by its bytes (in service 02, by a frame number first).
      const std::size_t skip = sid == 0x42 ? 1 : 0;
      if (d.empty()) break;
      std::size_t k = 0;
      // Data 0C 1A F8 0D 32 reads "Engine speed 1726 rpm; Vehicle speed 50 km/h". Each pass moves
      // on by at least the PID and one value byte, so the loop ends.
      for (bool first = true; k < d.size(); first = false) {
        if (!first) out += "; ";
        std::size_t used = 0;
        const std::size_t from = k + 1 + skip;
        // The bound is tested first because subspan must not start past the end. A PID of unknown
        // length ends the walk: where the next one starts cannot be told, so the rest is shown as
        // hex.
        if (from > d.size() || !AppendPidValue(out, d[k], d.subspan(from), used)) {
          AppendPidName(out, d[k]);
          AppendRest(out, d.subspan(std::min(from, d.size())));
          return;
        }
        k = from + used;
      }
      return;
    }
    case 0x03:
    case 0x07:
    case 0x0A: return AppendCodes(out, sid - 0x40, d);
    case 0x04: out += "Trouble codes cleared"; return;
    case 0x09:
      if (d.empty()) break;
      return AppendVehicleInfo(out, d[0], d.subspan(1));
    default: break;
  }
  // Reached by services without a reader here and by answers with no data after the service byte.
  out += ObdServiceName(sid - 0x40);
  AppendRest(out, d);
}

}  // namespace tarv
