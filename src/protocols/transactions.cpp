/*
 * Turns CAN frames into transactions: requests, responses, broadcasts and errors with a readable
 * text. Add hands a frame to the ISO-TP and J1939 readers as the protocol choice demands, and each
 * event they return fills one slot taken from Next. ISO-TP payloads are classified as UDS, OBD or
 * plain, and requests wait in open_ until Pair matches an answer and sets its response time. Slots
 * in done_ are reused, so the span returned by Add or Finish holds only until the next call of
 * either. Finish reports what is still under way at the end of the input.
 */
#include "protocols/transactions.h"

#include <algorithm>

#include "protocols/obd.h"
#include "protocols/protocol_text.h"
#include "protocols/uds_names.h"

namespace tarv {

namespace {

constexpr std::uint8_t kNegative = 0x7F, kResponsePending = 0x78;
// Requests no answer came for are let go after this long (a functional request's answers may
// come from any number of ECUs), and at most this many wait.
constexpr std::int64_t kRequestLifeNs = 10'000'000'000;
constexpr std::size_t kMaxOpenRequests = 256;

std::string Received(const IsoTpEvent& e) {
  return "got " + std::to_string(e.data.size()) + " of " + std::to_string(e.declaredLength) +
         " bytes";
}

std::string IsoTpErrorText(const IsoTpEvent& e) {
  switch (e.error) {
    case IsoTpError::WrongSequence:
      return "sequence error: expected " + std::to_string(e.expectedSn) + ", got " +
             std::to_string(e.gotSn);
    case IsoTpError::ConsecutiveWithoutFirst: return "consecutive frame without a first frame";
    case IsoTpError::Interrupted: return "new message before the last one ended, " + Received(e);
    case IsoTpError::Timeout:
      return "timeout: message not completed within 1000 ms, " + Received(e);
    case IsoTpError::BadLength:
      return "bad length: " + std::to_string(e.declaredLength) + " bytes announced";
    case IsoTpError::Overflow: return "refused by the receiver's flow control, " + Received(e);
    case IsoTpError::Unfinished:
      return "message not completed at the end of the input, " + Received(e);
    case IsoTpError::None: break;
  }
  return {};
}

// What an ISO-TP payload reads as.
TransactionProtocol Classify(std::span<const std::uint8_t> p) {
  if (p.empty()) return TransactionProtocol::IsoTp;
  std::uint8_t sid = p[0];
  if (sid == kNegative) {
    if (p.size() < 3) return TransactionProtocol::IsoTp;
    sid = p[1];
  }
  // OBD is tested first, so its service numbers never reach the UDS names.
  if (IsObdService(sid)) return TransactionProtocol::Obd;
  if (!UdsServiceName(sid).empty() || (sid >= 0x40 && !UdsServiceName(sid - 0x40).empty())) {
    return TransactionProtocol::Uds;
  }
  return TransactionProtocol::IsoTp;
}

bool Printable(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(),
                                       [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// "negative: ReadDataByIdentifier requestOutOfRange (31)"
void AppendNegative(std::string& out, std::string_view service, std::uint8_t code) {
  out += "negative: ";
  out += service;
  out += ' ';
  const std::string_view nrc = UdsNrcName(code);
  out += nrc.empty() ? "reserved" : nrc;
  out += " (";
  AppendHex(out, code, 2);
  out += ')';
}

void AppendUdsText(std::string& out, std::span<const std::uint8_t> p) {
  const std::uint8_t sid = p[0];
  // Only services the standard names read as UDS.
  if (sid == kNegative) return AppendNegative(out, UdsServiceName(p[1]), p[2]);
  // A service byte without a name of its own must be a response here, since Classify accepted it:
  // 0x62 is the answer to 0x22. The payload must therefore have been classified as UDS.
  const bool response = UdsServiceName(sid).empty();
  const std::uint8_t service = response ? sid - 0x40 : sid;
  out += UdsServiceName(service);
  const std::span<const std::uint8_t> d = p.subspan(1);
  const auto word = [&](std::size_t at) {
    // A payload too short for the two bytes adds nothing, so the cases below need no length test
    // before calling this.
    if (d.size() < at + 2) return;
    out += ' ';
    AppendHex(out, std::uint32_t{d[at]} << 8 | d[at + 1], 4);
  };
  if (UdsHasSubFunction(service) && !d.empty()) {
    out += ' ';
    AppendHex(out, d[0], 2);
    // The routine identifier follows the sub-function byte: data 01 FF 00 reads " 01 FF00".
    if (service == 0x31) word(1);  // the routine
    return;
  }
  switch (service) {
    case 0x22:
      if (response) {
        // Only the first identifier: the lengths of the others' data are the ECU's to know.
        word(0);
        // Data after the identifier is quoted only if all of it is printable; otherwise it is left
        // out of the text. An answer 62 F1 90 41 42 ends in F190 "AB".
        if (d.size() > 2 && Printable(d.subspan(2))) {
          out += " \"";
          out.append(d.begin() + 2, d.end());
          out += '"';
        }
      } else {
        // A request may ask for several identifiers, two bytes each; a single byte left over is
        // ignored.
        for (std::size_t at = 0; at + 1 < d.size(); at += 2) word(at);
      }
      break;
    case 0x24:
    case 0x2E:
    case 0x2F: word(0); break;
    case 0x14:
      // A positive answer carries no such group, so nothing but the service name is written for
      // it.
      if (d.size() >= 3) {
        out += ' ';
        AppendHexBytes(out, d.first(3));
      }
      break;
    case 0x36:
      if (!d.empty()) {
        out += ' ';
        AppendHex(out, d[0], 2);
      }
      break;
    default: break;
  }
}

}  // namespace

// Writes nothing for a transaction that was not paired with a request. A time of 12,345,678 ns
// reads ", 12.346 ms after the request".
void AppendResponseTime(std::string& out, const Transaction& t) {
  if (!t.responseNs) return;
  out += ", ";
  AppendNumber(out, static_cast<double>(*t.responseNs) / 1e6, 3);
  out += " ms after the request";
}

std::string_view ProtocolName(TransactionProtocol p) {
  switch (p) {
    case TransactionProtocol::IsoTp: return "isotp";
    case TransactionProtocol::Uds: return "uds";
    case TransactionProtocol::Obd: return "obd";
    case TransactionProtocol::J1939: return "j1939";
  }
  return {};
}

std::string_view KindName(TransactionKind k) {
  switch (k) {
    case TransactionKind::Request: return "request";
    case TransactionKind::Response: return "response";
    case TransactionKind::Negative: return "negative";
    case TransactionKind::Broadcast: return "broadcast";
    case TransactionKind::Error: return "error";
  }
  return {};
}

// The match is exact and in lower case. An unknown name gives nullopt, so that the caller can tell
// it from "all".
std::optional<ProtocolChoice> ProtocolChoiceNamed(std::string_view name) {
  if (name == "all") return ProtocolChoice::All;
  if (name == "isotp") return ProtocolChoice::IsoTp;
  if (name == "uds") return ProtocolChoice::Uds;
  if (name == "obd") return ProtocolChoice::Obd;
  if (name == "j1939") return ProtocolChoice::J1939;
  return std::nullopt;
}

TransactionReader::TransactionReader(ProtocolChoice choice, const IsoTpOptions& isoTp)
    : choice_(choice), isoTp_(isoTp) {}

// Sets the response time of `t` from the matching open request, and leaves it unset when there is
// none. The search runs from the newest request back, so a repeated request is measured from its
// last sending.
void TransactionReader::Pair(const IsoTpEvent& e, std::uint8_t service, bool pending,
                             Transaction& t) {
  // The latest request of the same service this answer's sender was asked.
  for (std::size_t k = open_.size(); k-- > 0;) {
    const OpenRequest& r = open_[k];
    if (r.service != service || r.extended != e.extended) continue;
    bool asked = false;
    if (e.role == IsoTpRole::Response) {
      // An answer to a functional request on 0x7DF may come from any responding identifier;
      // otherwise it must be the one expected when the request was stored.
      asked = r.functional ? r.canId == 0x7DF : r.answerId == e.canId;
    } else if (e.role == IsoTpRole::Fixed) {
      // With fixed addressing the answer must go back to the asker, and come from the ECU asked
      // unless the request was functional.
      asked = r.source == e.target && (r.functional || r.target == e.source);
    }
    if (!asked) continue;
    t.responseNs = e.timeNs - r.timeNs;
    // A pending answer keeps the request open, and so do the answers to one sent to all.
    if (!pending && !r.functional) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(k));
    return;
  }
}

// Hands out the next free slot of done_. Fill it before calling again: growing done_ may move its
// elements and leave the old reference dangling.
Transaction& TransactionReader::Next() {
  if (used_ == done_.size()) return done_.emplace_back(), done_[used_++];
  Transaction& t = done_[used_++];
  // Text and data are moved out and back around the reset so that their storage can serve again; a
  // plain reset would give it up for each message.
  std::string text = std::move(t.text);
  std::vector<std::uint8_t> data = std::move(t.data);
  text.clear();
  data.clear();
  t = Transaction{};
  t.text = std::move(text);
  t.data = std::move(data);
  return t;
}

// Fills one transaction from an ISO-TP event. Taking used_ back by one withdraws it again when the
// protocol choice does not want it.
void TransactionReader::IsoTpMessage(const IsoTpEvent& e) {
  Transaction& t = Next();
  t.timeNs = e.timeNs;
  t.firstNs = e.firstNs;
  t.direction = e.direction;
  t.extended = e.extended;
  t.canId = e.canId;
  t.partnerId = e.partnerId;
  // For a request on 18DA10F1, with target 10 and source F1, the answers are expected on 18DAF110.
  if (e.role == IsoTpRole::Fixed || e.role == IsoTpRole::FixedFunctional) {
    // The answers come with source and target swapped; a functional request's, physically.
    t.partnerId = (e.canId & 0xFF000000u) | 0xDA0000u | std::uint32_t(e.source & 0xFF) << 8 |
                  std::uint32_t(e.target & 0xFF);
  }
  t.source = e.source;
  t.target = e.target;
  t.data.assign(e.data.begin(), e.data.end());
  t.firstIndex = e.firstIndex;
  t.lastIndex = e.lastIndex;
  if (e.error != IsoTpError::None) {
    t.protocol = TransactionProtocol::IsoTp;
    t.kind = TransactionKind::Error;
    t.text = IsoTpErrorText(e);
    // A broken message is not classified, so its error is kept under every choice except J1939.
    if (choice_ == ProtocolChoice::J1939) --used_;
    return;
  }
  const std::span<const std::uint8_t> p = e.data;
  // The plain ISO-TP choice skips classification, so its messages are neither paired nor read as
  // services.
  const TransactionProtocol protocol =
      choice_ == ProtocolChoice::IsoTp ? TransactionProtocol::IsoTp : Classify(p);
  t.protocol = protocol;
  const bool wanted = choice_ == ProtocolChoice::All || choice_ == ProtocolChoice::IsoTp ||
                      (choice_ == ProtocolChoice::Uds && protocol == TransactionProtocol::Uds) ||
                      (choice_ == ProtocolChoice::Obd && protocol == TransactionProtocol::Obd);
  if (protocol == TransactionProtocol::IsoTp) {
    // A side of a pair says who speaks; with fixed addressing, the service byte's response bit.
    const bool answer = e.role == IsoTpRole::Response ||
                        (e.role == IsoTpRole::Fixed && !p.empty() && (p[0] & 0x40) != 0);
    // A payload that is no known service has no better evidence of its direction, and it is not
    // paired.
    t.kind = answer ? TransactionKind::Response : TransactionKind::Request;
    t.text = std::to_string(p.size()) + " bytes";
    if (!wanted) --used_;
    return;
  }
  const std::uint8_t sid = p[0];
  t.service = sid;
  const bool negative = sid == kNegative;
  const bool request =
      !negative &&
      (protocol == TransactionProtocol::Obd ? sid < 0x40 : !UdsServiceName(sid).empty());
  if (request) {
    t.kind = TransactionKind::Request;
    const bool functional = e.role == IsoTpRole::Functional || e.role == IsoTpRole::FixedFunctional;
    // Requests no one answered go, the oldest first.
    std::erase_if(open_,
                  [&](const OpenRequest& r) { return e.timeNs - r.timeNs > kRequestLifeNs; });
    // Making room before the push keeps at most kMaxOpenRequests entries. Entries are added at the
    // back, so the front one was stored first.
    if (open_.size() == kMaxOpenRequests) open_.erase(open_.begin());
    open_.push_back(
        {sid, e.timeNs, e.extended, functional, e.canId, e.partnerId, e.source, e.target});
  } else {
    t.kind = negative ? TransactionKind::Negative : TransactionKind::Response;
    // The service asked for is named directly in a negative answer and lies 0x40 below a positive
    // one's first byte: 0x41 answers 0x01. A response-pending answer gets a time as well, and the
    // final answer is then measured from the same request.
    Pair(e, negative ? p[1] : static_cast<std::uint8_t>(sid - 0x40),
         negative && p[2] == kResponsePending, t);
  }
  if (protocol == TransactionProtocol::Uds) {
    AppendUdsText(t.text, p);
  } else if (negative) {
    AppendNegative(t.text, ObdServiceName(p[1]), p[2]);
  } else {
    AppendObdText(t.text, p);
  }
  // The slot is given back only here, after the request was stored or the answer paired, because
  // `t` was in use until now.
  if (!wanted) --used_;
}

void TransactionReader::J1939Message(const J1939Event& e) {
  Transaction& t = Next();
  t.timeNs = e.timeNs;
  t.firstNs = e.firstNs;
  t.direction = e.direction;
  t.protocol = TransactionProtocol::J1939;
  t.extended = true;
  t.canId = e.canId;
  t.source = e.id.source;
  t.target = e.id.destination;
  t.service = e.id.pgn;
  t.data.assign(e.data.begin(), e.data.end());
  t.firstIndex = e.firstIndex;
  t.lastIndex = e.lastIndex;
  // Source and destination change places, as the receiver sends these frames. The top byte, which
  // holds the priority, is taken over from the sender's identifier.
  if (e.transported) {
    // Flow control of a connection comes back from the receiver on TP.CM.
    t.partnerId = (e.canId & 0xFF000000u) | (kPgnTpCm << 8) | std::uint32_t{e.id.source} << 8 |
                  e.id.destination;
  }
  if (!e.error.empty()) {
    t.kind = TransactionKind::Error;
    t.text = e.error;
  } else {
    AppendJ1939Text(t.text, e.id.pgn, e.data);
    t.kind = TransactionKind::Broadcast;
    if (e.id.pgn == kPgnRequest) {
      t.kind = TransactionKind::Request;
    } else if (e.id.pgn == kPgnAcknowledgment && !e.data.empty()) {
      // Control byte 0 is the positive acknowledgment; other values count as negative. An
      // acknowledgment without data stays a broadcast.
      t.kind = e.data[0] == 0 ? TransactionKind::Response : TransactionKind::Negative;
    }
  }
}

std::span<const Transaction> TransactionReader::Add(const FrameRecord& record,
                                                    std::uint64_t index) {
  // Restarting the count hands the slots of the last call out again, so a caller must copy what it
  // wants to keep.
  used_ = 0;
  // Every frame goes to both readers, so that their time-outs are told when they fall due.
  const CanFrame& f = record.frame;
  const bool isoTp = isoTp_.RoleOf(f.extended, f.id) != IsoTpRole::None;
  if (choice_ != ProtocolChoice::J1939) {
    for (const IsoTpEvent& e : isoTp_.Add(record, index)) IsoTpMessage(e);
  }
  if (choice_ == ProtocolChoice::All || choice_ == ProtocolChoice::J1939) {
    // A copy, because the change below must not reach the caller's record. Under the J1939 choice
    // the frame goes in unchanged, even if its identifier also fits ISO-TP.
    FrameRecord other = record;
    // A 29-bit ISO-TP frame is not a parameter group of its own, but its time counts.
    if (isoTp && choice_ == ProtocolChoice::All) other.frame.extended = false;
    for (const J1939Event& e : j1939_.Add(other, index)) J1939Message(e);
  }
  return {done_.data(), used_};
}

// Call it after the last frame. Both readers are asked whatever the choice, but one that the
// choice leaves out was given no frames by Add.
std::span<const Transaction> TransactionReader::Finish() {
  used_ = 0;
  for (const IsoTpEvent& e : isoTp_.Finish()) IsoTpMessage(e);
  for (const J1939Event& e : j1939_.Finish()) J1939Message(e);
  return {done_.data(), used_};
}

}  // namespace tarv
