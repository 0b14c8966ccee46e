/*
 * Add splits the identifier and sends connection management frames to ControlMessage and data
 * packets to DataPacket; other 29-bit data frames become events at once. The two handlers share
 * transfers_, with one slot for each source and destination, opened by an RTS or BAM and reused
 * after it closes. End closes a slot and has Push copy its bytes into an event, with an empty
 * error for a message. Time-outs are judged by the records' own times, so frames must come in time
 * order.
 */
#include "protocols/j1939.h"

#include <algorithm>

#include "protocols/protocol_text.h"

namespace tarv {

namespace {

// J1939-21's limits: a transfer holds 9 to 1785 bytes, 7 to a packet; a receiver gives up after
// 750 ms without a broadcast packet (T1) and 1250 ms without one it asked for (T2).
constexpr std::uint32_t kMinTransfer = 9, kMaxTransfer = 1785;
constexpr std::int64_t kBroadcastTimeoutNs = 750'000'000, kConnectionTimeoutNs = 1'250'000'000;
constexpr std::uint8_t kRts = 16, kCts = 17, kEndOfMsgAck = 19, kBam = 32, kAbort = 255;

std::int64_t TimeoutOf(bool broadcast) {
  return broadcast ? kBroadcastTimeoutNs : kConnectionTimeoutNs;
}

std::string Received(const std::vector<std::uint8_t>& data, std::uint16_t size) {
  return "got " + std::to_string(data.size()) + " of " + std::to_string(size) + " bytes";
}

// An unlisted code falls back to a bare word, and the caller adds the number: "transfer aborted:
// reason (250), got 7 of 20 bytes".
std::string_view AbortReason(std::uint8_t reason) {
  switch (reason) {
    case 1: return "already in a connection";
    case 2: return "resources needed for another task";
    case 3: return "a timeout occurred";
    case 4: return "CTS while a transfer was under way";
    case 5: return "retransmit limit reached";
    case 6: return "unexpected data packet";
    case 7: return "bad sequence number";
    case 8: return "duplicate sequence number";
    default: return "reason";
  }
}

// The group number is sent low byte first, with two page bits on top: CA FE 00 gives 0xFECA, which
// is 65226. The caller must have checked that the frame has 8 bytes.
std::uint32_t Pgn3(const CanFrame& f) {
  return f.data[5] | std::uint32_t{f.data[6]} << 8 | std::uint32_t(f.data[7] & 0x03) << 16;
}

}  // namespace

// 0x18FECA00 gives priority 6, PGN 65226 and source 0, sent to all. 0x18EA00F9 gives PGN 59904
// from 0xF9 to address 0.
J1939Id J1939IdOf(std::uint32_t canId) {
  J1939Id id;
  id.priority = static_cast<std::uint8_t>((canId >> 26) & 0x7);
  const std::uint32_t format = (canId >> 16) & 0xFF, specific = (canId >> 8) & 0xFF;
  const std::uint32_t page = (canId >> 24) & 0x3;
  id.source = static_cast<std::uint8_t>(canId & 0xFF);
  // Below 240 the second byte is an address. It stays out of the PGN, whose low byte is then zero,
  // so one group compares equal whoever it is sent to.
  if (format < 240) {
    id.pgn = page << 16 | format << 8;
    id.destination = static_cast<std::uint8_t>(specific);
  } else {
    id.pgn = page << 16 | format << 8 | specific;
    id.destination = kJ1939Global;
  }
  return id;
}

// Also returns closed slots, so callers check open themselves. The pointer is lost when transfers_
// grows.
J1939Reader::Transfer* J1939Reader::Find(std::uint8_t source, std::uint8_t destination) {
  for (Transfer& t : transfers_) {
    if (t.source == source && t.destination == destination) return &t;
  }
  return nullptr;
}

// Does not look at open, so DataPacket can pass a temporary transfer. The bytes are copied because
// the transfer's own are cleared or gone before the caller reads the event.
J1939Event& J1939Reader::Push(const Transfer& t, std::string error, std::int64_t timeNs) {
  J1939Event& e = events_.emplace_back();
  e.id = {t.priority, t.pgn, t.source, t.broadcast ? kJ1939Global : t.destination};
  e.direction = t.direction;
  e.canId = t.canId;
  e.transported = true;
  e.error = std::move(error);
  e.firstNs = t.firstNs;
  e.timeNs = timeNs;
  e.firstIndex = t.firstIndex;
  e.lastIndex = t.lastIndex;
  if (eventDataUsed_ == eventData_.size()) eventData_.emplace_back();
  std::vector<std::uint8_t>& copy = eventData_[eventDataUsed_++];
  copy.assign(t.data.begin(), t.data.end());
  e.data = copy;
  return e;
}

// A closed slot gives no event, so Finish can call this on every slot. The slot stays in
// transfers_, which keeps loops over it valid.
void J1939Reader::End(Transfer& t, std::string error, std::int64_t timeNs) {
  if (t.open) Push(t, std::move(error), timeNs);
  t.open = false;
  t.data.clear();
}

// Finds the next deadline anew. The stored one may be too early, since later packets extend a
// transfer without moving it; that costs a scan but misses no time-out.
void J1939Reader::ExpireBefore(std::int64_t nowNs) {
  nextDeadlineNs_ = INT64_MAX;
  for (Transfer& t : transfers_) {
    if (!t.open) continue;
    const std::int64_t timeout = TimeoutOf(t.broadcast), deadline = t.lastNs + timeout;
    // A transfer exactly at its deadline is still in time. The event carries the deadline, not the
    // time of the frame that revealed it.
    if (deadline < nowNs) {
      End(t,
          "timeout: transfer not completed within " + std::to_string(timeout / 1'000'000) +
              " ms, " + Received(t.data, t.size),
          deadline);
    } else {
      nextDeadlineNs_ = std::min(nextDeadlineNs_, deadline);
    }
  }
}

void J1939Reader::ControlMessage(const FrameRecord& record, const J1939Id& id,
                                 std::uint64_t index) {
  const CanFrame& f = record.frame;
  // Everything below reads fixed positions up to the eighth byte.
  if (f.ShownBytes() < 8) return;
  const std::uint8_t control = f.data[0];
  if (control == kRts || control == kBam) {
    const bool broadcast = control == kBam;
    // Broadcasts are filed under the global address, where their data packets will look for them,
    // so one source can run a broadcast beside a transfer to a single address.
    const std::uint8_t destination = broadcast ? kJ1939Global : id.destination;
    Transfer* t = Find(id.source, destination);
    if (t == nullptr) t = &transfers_.emplace_back();
    // The old transfer must be told before the lines below overwrite its fields.
    if (t->open) {
      End(*t, "new transfer before the last one ended, " + Received(t->data, t->size),
          record.timeNs);
    }
    t->source = id.source;
    t->destination = destination;
    t->broadcast = broadcast;
    t->priority = id.priority;
    t->pgn = Pgn3(f);
    t->canId = f.id;
    t->size = static_cast<std::uint16_t>(f.data[1] | f.data[2] << 8);
    t->packets = f.data[3];
    t->nextPacket = 1;
    t->direction = record.direction;
    t->firstNs = t->lastNs = record.timeNs;
    t->firstIndex = t->lastIndex = index;
    t->open = true;
    // The packet count must be the size divided by 7, rounded up: 20 bytes need 3 packets, and
    // 1785 need 255, the most one byte can count. The slot is already open here, as End would
    // otherwise tell nothing.
    if (t->size < kMinTransfer || t->size > kMaxTransfer || t->packets != (t->size + 6) / 7) {
      End(*t,
          "bad transfer: " + std::to_string(t->size) + " bytes in " + std::to_string(t->packets) +
              " packets",
          record.timeNs);
      return;
    }
    t->data.reserve(t->size);
    // Keeps the earliest deadline of all open transfers, so Add can skip the scan until that time
    // has passed.
    nextDeadlineNs_ = std::min(nextDeadlineNs_, record.timeNs + TimeoutOf(broadcast));
    return;
  }
  // The receiver's answers go from it to the sender.
  Transfer* t = Find(id.destination, id.source);
  if (control == kCts) {
    if (t == nullptr || !t->open || t->broadcast) return;
    // A count of zero asks for no packets: the expected number stays and only the time-out starts
    // again.
    if (f.data[1] != 0) t->nextPacket = f.data[2];  // it may ask for packets again
    t->lastNs = record.timeNs;
    return;
  }
  // The lookup above takes the aborting side for the receiver; if no transfer is open that way
  // round, it is tried as the sender.
  if (control == kAbort) {
    // Either side may abort.
    if (t == nullptr || !t->open) t = Find(id.source, id.destination);
    if (t == nullptr || !t->open) return;
    t->lastIndex = index;
    // The text is built before End runs, while the data it counts is still there.
    End(*t,
        "transfer aborted: " + std::string(AbortReason(f.data[1])) + " (" +
            std::to_string(f.data[1]) + "), " + Received(t->data, t->size),
        record.timeNs);
  }
  // End of message acknowledgment: the message was told with its last packet.
  (void)kEndOfMsgAck;
}

void J1939Reader::DataPacket(const FrameRecord& record, const J1939Id& id, std::uint64_t index) {
  const CanFrame& f = record.frame;
  // A packet needs its sequence number and at least one data byte.
  if (f.ShownBytes() < 2) return;
  Transfer* t = Find(id.source, id.destination);
  if (t == nullptr || !t->open) {
    // The announcement was not seen or the transfer has already ended, so the group carried is
    // unknown and the event names the data packet's own PGN. No slot is made for it.
    Transfer orphan;
    orphan.source = id.source;
    orphan.destination = id.destination;
    orphan.broadcast = id.destination == kJ1939Global;
    orphan.pgn = kPgnTpDt;
    orphan.priority = id.priority;
    orphan.canId = f.id;
    orphan.direction = record.direction;
    orphan.firstNs = orphan.lastNs = record.timeNs;
    orphan.firstIndex = orphan.lastIndex = index;
    orphan.data.assign(f.data.begin() + 1, f.data.begin() + f.ShownBytes());
    Push(orphan, "data packet without a transfer", record.timeNs);
    return;
  }
  // Set before the sequence check, so an error event points at this packet.
  t->lastNs = record.timeNs;
  t->lastIndex = index;
  const std::uint8_t sequence = f.data[0];
  // A wrong number closes the transfer, so its remaining packets are each told as having none.
  if (sequence != t->nextPacket) {
    End(*t,
        "sequence error: expected " + std::to_string(t->nextPacket) + ", got " +
            std::to_string(sequence),
        record.timeNs);
    return;
  }
  // A packet sent again after a CTS asked for it replaces what came before.
  t->data.resize(std::min<std::size_t>(t->data.size(), (sequence - 1u) * 7u));
  // For 20 bytes the packets bring 7, 7 and 6, and the padding in the last is left out. If a CTS
  // went back to packet 2 after 14 bytes, the line above has cut the data to 7 before packet 2 is
  // added again.
  const std::size_t take = std::min<std::size_t>(t->size - t->data.size(), f.ShownBytes() - 1u);
  t->data.insert(t->data.end(), f.data.begin() + 1, f.data.begin() + 1 + take);
  ++t->nextPacket;
  // The end is recognised by the packet number, and the empty error marks a message.
  if (sequence == t->packets) End(*t, {}, record.timeNs);
}

std::span<const J1939Event> J1939Reader::Add(const FrameRecord& record, std::uint64_t index) {
  events_.clear();
  eventDataUsed_ = 0;
  const CanFrame& f = record.frame;
  // Runs before the frame is handled, so a data packet that comes too late finds its transfer
  // closed.
  if (record.timeNs > nextDeadlineNs_) ExpireBefore(record.timeNs);
  if (!f.extended || f.remote) return {};
  const J1939Id id = J1939IdOf(f.id);
  if (id.pgn == kPgnTpCm) {
    ControlMessage(record, id, index);
  } else if (id.pgn == kPgnTpDt) {
    DataPacket(record, id, index);
  } else {
    J1939Event& e = events_.emplace_back();
    e.id = id;
    e.direction = record.direction;
    e.canId = f.id;
    // No copy is made here, so the record must outlive the use of the event.
    e.data = std::span<const std::uint8_t>(f.data.data(), f.ShownBytes());
    e.firstNs = e.timeNs = record.timeNs;
    e.firstIndex = e.lastIndex = index;  // its bytes are the caller's frame's
  }
  return events_;
}

std::span<const J1939Event> J1939Reader::Finish() {
  events_.clear();
  eventDataUsed_ = 0;
  // Each open transfer is told with the time of its last frame; the closed slots pass through End
  // without an event.
  for (Transfer& t : transfers_) {
    End(t, "transfer not completed at the end of the input, " + Received(t.data, t.size), t.lastNs);
  }
  nextDeadlineNs_ = INT64_MAX;
  return events_;
}

}  // namespace tarv
