/*
 * Simulates the traffic of a small vehicle bus: a diagnostic tester questioning an ECU over ISO
 * 15765-2, and periodic J1939 broadcasts. It has no thread or timer: each call of Due schedules
 * what the clock has reached, then takes at most one frame from due_, which is ordered by time.
 * Receive feeds outside frames to the same ECU code that the script uses. One long answer is under
 * way at a time, in answer_, answerAt_ and answerSn_, and scriptAsked_ decides whether the
 * simulator sends the flow control for it or waits for an outside tester.
 */
#include "protocol_traffic.h"

#include <algorithm>
#include <string_view>

namespace tarv::sim {

namespace {

using namespace std::chrono_literals;

// The ECU hears single-frame requests on both kTester and kFunctional, but longer requests and
// flow control on kTester alone. It answers from kEcu.
constexpr std::uint32_t kTester = 0x7E0, kEcu = 0x7E8, kFunctional = 0x7DF;
constexpr std::string_view kVin = "1HGCM82633A004352";

// Bytes beyond 8 are cut off. With padding the length is 8 whatever was given: the flow control 30
// 00 00 goes out as 30 00 00 AA AA AA AA AA.
CanFrame Frame(std::uint32_t id, bool extended, std::span<const std::uint8_t> bytes,
               bool pad = true) {
  CanFrame f;
  f.id = id;
  f.extended = extended;
  f.length = pad ? 8 : static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 8));
  f.data.fill(pad ? 0xAA : 0);
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 8), f.data.begin());
  return f;
}

std::vector<std::uint8_t> Text(std::initializer_list<std::uint8_t> head, std::string_view text) {
  std::vector<std::uint8_t> out(head);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// The tester's rounds: a session, then questions with every kind of answer.
const std::vector<std::vector<std::uint8_t>> kScript = {
    {0x10, 0x03},       {0x22, 0xF1, 0x90}, {0x01, 0x0C}, {0x22, 0x12, 0x34},
    {0x22, 0xAB, 0xCD}, {0x3E, 0x00},       {0x01, 0x0D}, {0x09, 0x02},
    {0x19, 0x02, 0xFF}, {0x22, 0xF1, 0x8C}, {0x03},       {0x01, 0x05},
};

}  // namespace

// The first times are staggered: address claims and fast messages at once, the slow ones after 50
// ms, the first question after 200 ms.
ProtocolTraffic::ProtocolTraffic(bool uds, bool j1939, Clock::time_point start)
    : uds_(uds),
      j1939_(j1939),
      nextRequest_(start + 200ms),
      nextFast_(start),
      nextSlow_(start + 50ms),
      nextClaim_(start) {}

void ProtocolTraffic::Send(Clock::time_point at, const CanFrame& frame) {
  // A bus that is slower than the schedule sheds the oldest: the queue stays small.
  if (due_.size() >= 512) due_.erase(due_.begin());
  due_.emplace(at, frame);
}

// Hands out one frame per call, so a caller catching up has to call until it gets nothing. Frames
// queued for a later time stay in due_.
std::optional<CanFrame> ProtocolTraffic::Due(Clock::time_point now) {
  Schedule(now);
  if (due_.empty() || due_.begin()->first > now) return std::nullopt;
  const CanFrame f = due_.begin()->second;
  due_.erase(due_.begin());
  return f;
}

void ProtocolTraffic::Schedule(Clock::time_point now) {
  // The beat is kept from the planned time, not the actual one: due at 1000 ms and called at 1010,
  // the next is at 1700. Called only at 5000, it becomes 5000, so one more step follows on the
  // next call and then the beat resumes, in place of one step for each beat missed.
  if (uds_ && now >= nextRequest_) {
    // A schedule far behind (a pause of the link) starts again from now.
    nextRequest_ = std::max(nextRequest_ + 700ms, now);
    ScriptStep(now);
  }
  if (j1939_) J1939Step(now);
}

void ProtocolTraffic::Receive(const CanFrame& frame, Clock::time_point now) {
  if (uds_) EcuReceive(frame, now, false);
}

// Puts the next question on the bus and hands the same frame to the ECU directly, as no outside
// party returns it. Questions must fit a single frame, 1 to 7 bytes: 22 F1 90 becomes 03 22 F1 90
// and padding.
void ProtocolTraffic::ScriptStep(Clock::time_point now) {
  const std::vector<std::uint8_t>& ask = kScript[scriptStep_++ % kScript.size()];
  // OBD-II questions go to all ECUs.
  const std::uint32_t id = ask[0] < 0x10 ? kFunctional : kTester;
  std::vector<std::uint8_t> single{static_cast<std::uint8_t>(ask.size())};
  single.insert(single.end(), ask.begin(), ask.end());
  const CanFrame request = Frame(id, false, single);
  Send(now, request);
  EcuReceive(request, now, true);
}

void ProtocolTraffic::EcuReceive(const CanFrame& f, Clock::time_point now, bool fromScript) {
  if (f.extended || f.remote || f.length == 0 || (f.id != kTester && f.id != kFunctional)) return;
  // The high half of the first byte gives the frame's kind in ISO 15765-2: 0 single, 1 first, 2
  // consecutive, 3 flow control.
  const std::uint8_t pci = f.data[0] >> 4;
  const std::size_t size = std::min<std::uint8_t>(f.length, 8);
  if (pci == 0) {
    const std::size_t length = f.data[0] & 0x0F;
    // The length must be covered by bytes really in the frame; dropping 0 also means Answer can
    // read the service byte.
    if (length == 0 || length > size - 1) return;
    scriptAsked_ = fromScript;
    Answer({f.data.data() + 1, length}, now);
  } else if (pci == 1 && f.id == kTester && size == 8) {
    // The length has 12 bits over two bytes: 10 14 announces 0x014 = 20 bytes, of which 6 are in
    // this frame and 14 follow in two more.
    requestLength_ = (f.data[0] & 0x0Fu) << 8 | f.data[1];
    request_.assign(f.data.begin() + 2, f.data.end());
    requestSn_ = 1;
    scriptAsked_ = fromScript;
    const std::uint8_t clear[] = {0x30, 0x00, 0x00};
    Send(now + 1ms, Frame(kEcu, false, clear));
  } else if (pci == 2 && f.id == kTester && !request_.empty()) {
    if ((f.data[0] & 0x0F) != requestSn_) {
      request_.clear();  // out of turn: the request is dropped, as ISO 15765-2 has it
      return;
    }
    // Sequence numbers start at 1 after the first frame and go from 15 on to 0.
    requestSn_ = (requestSn_ + 1) & 0x0F;
    request_.insert(request_.end(), f.data.begin() + 1, f.data.begin() + size);
    if (request_.size() >= requestLength_) {
      // Cuts off the padding of the last frame: for a length of 10, the parts bring 6 + 7 = 13
      // bytes and 3 are dropped.
      request_.resize(requestLength_);
      const std::vector<std::uint8_t> whole = std::move(request_);
      // A moved-from vector need not be empty, and an empty request_ is what marks that no request
      // is being collected.
      request_.clear();
      Answer(whole, now);
    }
  } else if (pci == 3 && f.id == kTester && waitingForFlowControl_) {
    // Status 1, wait, matches neither branch: the answer stays held until another flow control
    // arrives.
    const std::uint8_t status = f.data[0] & 0x0F;
    if (status == 0) {
      waitingForFlowControl_ = false;
      SendConsecutive(now, f.data[1], f.data[2]);
    } else if (status == 2) {
      waitingForFlowControl_ = false;  // the tester cannot take it
      answer_.clear();
    }
  }
}

// Queues the rest of answer_ from answerAt_ at future times instead of waiting between frames. The
// gap is at least 1 ms, so the frames of one answer keep their order in due_; an stMin of 0x14
// gives 20 ms.
void ProtocolTraffic::SendConsecutive(Clock::time_point now, std::uint8_t blockSize,
                                      std::uint8_t stMin) {
  // STmin up to 127 ms; the microsecond values F1-F9 round up to a millisecond.
  const auto gap = std::chrono::milliseconds(stMin <= 0x7F ? std::max<int>(stMin, 1) : 1);
  Clock::time_point at = now;
  for (std::uint8_t sent = 0; answerAt_ < answer_.size(); ++sent) {
    // The block is used up: answerAt_ and answerSn_ keep the place, and the next flow control goes
    // on from there. A blockSize of 0 means no pause at all.
    if (blockSize != 0 && sent == blockSize) {
      waitingForFlowControl_ = true;
      if (scriptAsked_) {
        const std::uint8_t clear[] = {0x30, 0x00, 0x00};
        Send(at + 1ms, Frame(kTester, false, clear));
        waitingForFlowControl_ = false;
        return SendConsecutive(at + 1ms, 0, 0);
      }
      return;
    }
    at += gap;
    std::vector<std::uint8_t> cf{static_cast<std::uint8_t>(0x20 | answerSn_)};
    const std::size_t take = std::min<std::size_t>(7, answer_.size() - answerAt_);
    cf.insert(cf.end(), answer_.begin() + static_cast<std::ptrdiff_t>(answerAt_),
              answer_.begin() + static_cast<std::ptrdiff_t>(answerAt_ + take));
    answerAt_ += take;
    answerSn_ = (answerSn_ + 1) & 0x0F;
    Send(at, Frame(kEcu, false, cf));
  }
  answer_.clear();
}

// Up to 7 bytes fit a single frame. Longer payloads, 4095 bytes at most for the 12-bit length,
// start with 6 bytes in a first frame: 20 bytes give 10 14 and 6 bytes, then 7 in frame 21 and 7
// in frame 22. A new long answer replaces one still under way.
void ProtocolTraffic::EcuSend(std::vector<std::uint8_t> payload, Clock::time_point at) {
  if (payload.size() <= 7) {
    std::vector<std::uint8_t> single{static_cast<std::uint8_t>(payload.size())};
    single.insert(single.end(), payload.begin(), payload.end());
    return Send(at, Frame(kEcu, false, single));
  }
  answer_ = std::move(payload);
  std::vector<std::uint8_t> first{static_cast<std::uint8_t>(0x10 | (answer_.size() >> 8)),
                                  static_cast<std::uint8_t>(answer_.size())};
  first.insert(first.end(), answer_.begin(), answer_.begin() + 6);
  answerAt_ = 6;
  answerSn_ = 1;
  Send(at, Frame(kEcu, false, first));
  if (scriptAsked_) {
    // The tester of its own answers at once: continue, all of it, no gap asked.
    const std::uint8_t clear[] = {0x30, 0x00, 0x00};
    Send(at + 1ms, Frame(kTester, false, clear));
    SendConsecutive(at + 1ms, 0, 0);
  } else {
    waitingForFlowControl_ = true;  // the monitor's tester sends it
  }
}

void ProtocolTraffic::Answer(std::span<const std::uint8_t> q, Clock::time_point now) {
  const auto at = now + 5ms;
  const std::uint8_t sid = q[0];
  const auto negative = [&](std::uint8_t code) { EcuSend({0x7F, sid, code}, at); };
  // Reads a 16-bit identifier at index k, high byte first: for 22 F1 90, did(1) is 0xF190. A
  // request too short, such as 22 F1, gives -1, which no identifier can equal. Further identifiers
  // in the request are not looked at.
  const auto did = [&](std::size_t k) { return q.size() > k + 1 ? q[k] << 8 | q[k + 1] : -1; };
  switch (sid) {
    case 0x10:
      if (q.size() < 2) return negative(0x13);
      return EcuSend({0x50, q[1], 0x00, 0x32, 0x01, 0xF4}, at);
    case 0x11:
      if (q.size() < 2) return negative(0x13);
      return EcuSend({0x51, q[1]}, at);
    case 0x3E:
      if (q.size() < 2) return negative(0x13);
      if (q[1] & 0x80) return;  // the answer is not wanted
      return EcuSend({0x7E, q[1]}, at);
    case 0x27:
      if (q.size() < 2) return negative(0x13);
      // Odd values ask for a seed and even ones send a key: 27 01 gets 67 01 12 34 56 78, and 27
      // 02 gets 7F 27 35.
      return q[1] % 2 == 1 ? EcuSend({0x67, q[1], 0x12, 0x34, 0x56, 0x78}, at)
                           : negative(0x35);  // no key is right
    case 0x19:
      return EcuSend({0x59, 0x02, 0xFF, 0x01, 0x03, 0x00, 0x09, 0x04, 0x20, 0x00, 0x08}, at);
    case 0x14: return EcuSend({0x54}, at);
    case 0x22:
      switch (did(1)) {
        case 0xF190: return EcuSend(Text({0x62, 0xF1, 0x90}, kVin), at);
        case 0xF18C: return EcuSend(Text({0x62, 0xF1, 0x8C}, "TARV-SIM-0001"), at);
        case 0xF187: return EcuSend(Text({0x62, 0xF1, 0x87}, "TARV-0815-A"), at);
        case 0xF195: return EcuSend(Text({0x62, 0xF1, 0x95}, "1.4.0"), at);
        case 0x1234:
          // A slow answer: responsePending first, as ISO 14229 asks past P2.
          EcuSend({0x7F, sid, 0x78}, at);
          // Both answers are single frames, so the second can be queued now without touching
          // answer_.
          return EcuSend({0x62, 0x12, 0x34, 0x00, 0x2A}, now + 300ms);
        case -1: return negative(0x13);
        default: return negative(0x31);
      }
    // One request may name several parameters, each answered by its number and value: 01 0C 0D
    // gives 41 0C 1A F9 0D 3C. An unknown one is taken out again, and if only 41 is left the
    // answer is negative.
    case 0x01: {
      std::vector<std::uint8_t> out{0x41};
      for (std::size_t k = 1; k < q.size(); ++k) {
        out.push_back(q[k]);
        switch (q[k]) {
          case 0x00:
            out.insert(out.end(), {0x18, 0x3B, 0x80, 0x00});
            break;  // 04 05 0C 0D 0F 10 11
          case 0x04: out.push_back(0x66); break;
          case 0x05: out.push_back(0x7B); break;
          case 0x0C: out.insert(out.end(), {0x1A, 0xF9}); break;
          case 0x0D: out.push_back(0x3C); break;
          case 0x0F: out.push_back(0x32); break;
          case 0x10: out.insert(out.end(), {0x01, 0x2C}); break;
          case 0x11: out.push_back(0x40); break;
          default: out.pop_back(); break;  // not supported: left out of the answer
        }
      }
      if (out.size() == 1) return negative(0x12);
      return EcuSend(out, at);
    }
    case 0x03: return EcuSend({0x43, 0x02, 0x03, 0x01, 0x04, 0x20}, at);
    case 0x09:
      if (q.size() >= 2 && q[1] == 0x02) return EcuSend(Text({0x49, 0x02, 0x01}, kVin), at);
      if (q.size() >= 2 && q[1] == 0x00) return EcuSend({0x49, 0x00, 0x54, 0x40, 0x00, 0x00}, at);
      return negative(0x12);
    default: return negative(0x11);
  }
}

// Each group of messages has its own timer, kept on its beat like the script's.
void ProtocolTraffic::J1939Step(Clock::time_point now) {
  if (now >= nextClaim_) {
    nextClaim_ = std::max(nextClaim_ + 5s, now);
    const std::uint8_t engine[] = {0x39, 0x30, 0x00, 0x80, 0x00, 0x00, 0x00, 0x10};
    const std::uint8_t gearbox[] = {0x3A, 0x30, 0x00, 0x80, 0x00, 0x03, 0x00, 0x10};
    Send(now, Frame(0x18EEFF00, true, engine));
    Send(now, Frame(0x18EEFF03, true, gearbox));
  }
  if (now >= nextFast_) {
    nextFast_ = std::max(nextFast_ + 100ms, now);
    ++tick_;
    // Engine speed swings between 800 and 2400 rpm; the vehicle's speed follows.
    const std::uint32_t rpm8 = 8 * (800 + (tick_ * 16) % 1600);
    // The speed is in eighths of a rpm, low byte first: tick 1 gives 816 rpm, 6528 = 0x1980, sent
    // as 80 19. It climbs 16 rpm a tick and drops back to 800 every 100 ticks.
    const std::uint8_t eec1[] = {
        0xF0, 0x7D, 0x82, static_cast<std::uint8_t>(rpm8), static_cast<std::uint8_t>(rpm8 >> 8),
        0x00, 0xF0, 0x82};
    // In 1/256 km/h, from 20 to 119 and back to 20 on the same ticks as the engine speed.
    const std::uint32_t speed = 256 * (20 + (tick_ % 100));
    const std::uint8_t ccvs[] = {0xFF,
                                 static_cast<std::uint8_t>(speed),
                                 static_cast<std::uint8_t>(speed >> 8),
                                 0xFF,
                                 0xFF,
                                 0xFF,
                                 0xFF,
                                 0xFF};
    Send(now, Frame(0x0CF00400, true, eec1));
    Send(now, Frame(0x18FEF100, true, ccvs));
  }
  if (now >= nextSlow_) {
    nextSlow_ = std::max(nextSlow_ + 1s, now);
    const std::uint8_t et1[] = {0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Send(now, Frame(0x18FEEE00, true, et1));
    // DM1 with two faults (amber lamp on): 10 bytes, by BAM, packets 50 ms apart.
    const std::uint8_t dm1[] = {0x04, 0xFF, 0x6E, 0x00, 0x00, 0x03, 0xBE, 0x00, 0x02, 0x01};
    // Announces the size, 10 bytes, and the number of packets. That 2 is written out here and in
    // the loop below, so both must change if dm1 grows beyond 14 bytes.
    const std::uint8_t bam[] = {0x20, sizeof dm1, 0x00, 2, 0xFF, 0xCA, 0xFE, 0x00};
    Send(now, Frame(0x18ECFF00, true, bam));
    for (std::uint8_t n = 1; n <= 2; ++n) {
      std::uint8_t packet[8] = {n, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      // Packet 1 takes bytes 0 to 6 and packet 2 bytes 7 to 9; the second bound stops at the end
      // of dm1 and leaves the last 4 bytes as FF.
      for (std::size_t k = 0; k < 7 && (n - 1u) * 7u + k < sizeof dm1; ++k) {
        packet[1 + k] = dm1[(n - 1u) * 7u + k];
      }
      Send(now + n * 50ms, Frame(0x18EBFF00, true, packet));
    }
  }
}

}  // namespace tarv::sim
