/*
 * Add works out the role of a frame's identifier, fetches the Channel that collects its message,
 * and opens, extends or closes that channel according to the frame type. Close is the one way out:
 * it has Push copy the channel into an event, then empties the channel for reuse. Time is taken
 * from the records alone, so frames must be fed in time order for the time-outs to mean anything.
 * Finish closes what is still open when the input ends. Events and their payloads live in buffers
 * that the next Add or Finish reuses.
 */
#include "protocols/isotp.h"

#include <algorithm>

namespace tarv {

namespace {

// Protocol control information, the high nibble of the first byte after any address byte.
constexpr std::uint8_t kSingle = 0, kFirst = 1, kConsecutive = 2, kFlowControl = 3;

constexpr std::uint32_t kFixedPhysical = 0xDA, kFixedFunctional = 0xDB;

// 29-bit normal fixed addressing: no data page bits, PDU format DA (physical) or DB.
IsoTpRole FixedRole(std::uint32_t id) {
  // The mask keeps the format byte and the two page bits above it, and drops the priority.
  // 0x18DA10F1 gives 0x0DA and is physical; 0x19DA10F1 gives 0x1DA and is no role at all.
  const std::uint32_t format = (id >> 16) & 0x3FF;
  return format == kFixedPhysical     ? IsoTpRole::Fixed
         : format == kFixedFunctional ? IsoTpRole::FixedFunctional
                                      : IsoTpRole::None;
}

}  // namespace

IsoTpReassembler::IsoTpReassembler(const IsoTpOptions& options)
    : options_(options), standard_(0x800), standardChannel_(0x800, 0) {
  standard_[0x7DF] = {IsoTpRole::Functional, 0};
  for (std::uint32_t n = 0; n < 8; ++n) {
    standard_[0x7E0 + n] = {IsoTpRole::Request, 0x7E8 + n};
    standard_[0x7E8 + n] = {IsoTpRole::Response, 0x7E0 + n};
  }
  // Written after the defaults, so a pair that names a default identifier replaces its entry.
  for (const IsoTpPair& p : options_.pairs) {
    if (p.extended) {
      extendedPairs_[p.request & 0x1FFFFFFF] = {IsoTpRole::Request, p.response};
      extendedPairs_[p.response & 0x1FFFFFFF] = {IsoTpRole::Response, p.request};
    } else {
      standard_[p.request & 0x7FF] = {IsoTpRole::Request, p.response};
      standard_[p.response & 0x7FF] = {IsoTpRole::Response, p.request};
    }
  }
}

// Configured 29-bit pairs are looked up before the fixed scheme, so a pair inside the 18DA range
// is treated as a pair. An extended identifier therefore gets a pair role only when extendedPairs_
// holds it, which ChannelOf relies on.
IsoTpRole IsoTpReassembler::RoleOf(bool extended, std::uint32_t id) const {
  if (!extended) return standard_[id & 0x7FF].role;
  if (!extendedPairs_.empty()) {
    if (const auto it = extendedPairs_.find(id); it != extendedPairs_.end()) return it->second.role;
  }
  return FixedRole(id);
}

// Finds the channel or makes it on first use. The reference points into channels_, so it is good
// only until another channel is added.
IsoTpReassembler::Channel& IsoTpReassembler::ChannelOf(bool extended, std::uint32_t id,
                                                       IsoTpRole role, std::int16_t addressByte) {
  std::uint32_t* slot = nullptr;
  if (!extended && addressByte < 0) {
    slot = &standardChannel_[id];
    if (*slot != 0) return channels_[*slot - 1];
  } else {
    // The address byte plus one runs from 0 (none) to 256 and fills bits 0 to 8, bit 9 marks
    // 29-bit identifiers, and the identifier starts at bit 10, so no two combinations collide.
    // Identifier 0x7E0 with address 0xF1 gives 0x1F80F2.
    const std::uint64_t key = std::uint64_t{id} << 10 | (extended ? 1u << 9 : 0) |
                              static_cast<std::uint64_t>(addressByte + 1);
    // The size before the insertion is the index the new channel gets below.
    const auto [it, added] = channelIndex_.try_emplace(key, channels_.size());
    if (!added) return channels_[it->second];
  }
  // Stored as index plus one, because zero means that no channel exists yet.
  if (slot != nullptr) *slot = static_cast<std::uint32_t>(channels_.size() + 1);
  Channel& c = channels_.emplace_back();
  c.extended = extended;
  c.canId = id;
  c.role = role;
  if (role == IsoTpRole::Fixed || role == IsoTpRole::FixedFunctional) {
    c.target = static_cast<std::int16_t>((id >> 8) & 0xFF);
    c.source = static_cast<std::int16_t>(id & 0xFF);
  } else {
    // The lookup by at() cannot throw: RoleOf found this identifier in the same map.
    const PairRole pair = extended ? extendedPairs_.at(id) : standard_[id];
    c.partnerId = pair.partner;
    c.target = addressByte;
  }
  return c;
}

IsoTpEvent& IsoTpReassembler::Push(const Channel& c, IsoTpError error) {
  IsoTpEvent& e = events_.emplace_back();
  e.error = error;
  e.role = c.role;
  e.direction = c.direction;
  e.extended = c.extended;
  e.canId = c.canId;
  e.source = c.source;
  e.target = c.target;
  e.partnerId = c.partnerId;
  e.declaredLength = c.length;
  e.firstNs = c.firstNs;
  e.timeNs = c.lastNs;
  e.firstIndex = c.firstIndex;
  e.lastIndex = c.lastIndex;
  // Payload buffers are kept between calls and refilled. When eventData_ grows, its inner vectors
  // are moved and keep their storage, so the spans in earlier events stay valid.
  if (eventDataUsed_ == eventData_.size()) eventData_.emplace_back();
  std::vector<std::uint8_t>& copy = eventData_[eventDataUsed_++];
  copy.assign(c.data.begin(), c.data.end());
  e.data = copy;
  return e;
}

// Tells an event only for an open channel, which is why Add sets open even for messages that end
// at once. Push must come before the clear, since it copies the data.
void IsoTpReassembler::Close(Channel& c, IsoTpError error, std::int64_t timeNs) {
  if (c.open) {
    IsoTpEvent& e = Push(c, error);
    // A completed message keeps the time of its last frame; an error takes the time the caller
    // names, such as the deadline that passed.
    if (error != IsoTpError::None) e.timeNs = timeNs;
  }
  c.open = false;
  c.data.clear();
  // The channel's index is its distance from the start of channels_. Nothing is removed for
  // messages that were never listed, such as single frames.
  openChannels_.erase(std::remove(openChannels_.begin(), openChannels_.end(),
                                  static_cast<std::uint32_t>(&c - channels_.data())),
                      openChannels_.end());
}

void IsoTpReassembler::ExpireBefore(std::int64_t nowNs) {
  nextDeadlineNs_ = INT64_MAX;
  for (std::size_t k = 0; k < openChannels_.size();) {
    Channel& c = channels_[openChannels_[k]];
    const std::int64_t deadline = c.lastNs + options_.timeoutNs;
    if (deadline < nowNs) {
      Close(c, IsoTpError::Timeout, deadline);  // takes it out of openChannels_
    } else {
      nextDeadlineNs_ = std::min(nextDeadlineNs_, deadline);
      ++k;
    }
  }
}

std::span<const IsoTpEvent> IsoTpReassembler::Add(const FrameRecord& record, std::uint64_t index) {
  events_.clear();
  eventDataUsed_ = 0;
  const CanFrame& f = record.frame;
  // Done before the frame is handled, so a consecutive frame that comes too late finds its message
  // closed and counts as one without a first.
  if (record.timeNs > nextDeadlineNs_) ExpireBefore(record.timeNs);
  if (f.remote) return {};
  const IsoTpRole role = RoleOf(f.extended, f.id);
  if (role == IsoTpRole::None) return {};
  const std::uint8_t size = f.ShownBytes();
  // Extended addressing puts the target before the protocol control information; the fixed
  // 29-bit scheme names it in the identifier.
  const bool addressByte =
      options_.extendedAddressing && role != IsoTpRole::Fixed && role != IsoTpRole::FixedFunctional;
  const std::uint8_t at = addressByte ? 1 : 0;
  if (size <= at) return {};
  Channel& c = ChannelOf(f.extended, f.id, role, addressByte ? f.data[0] : -1);
  const std::uint8_t pci = f.data[at] >> 4;
  const std::uint8_t* const bytes = f.data.data();
  // An open message is closed before its fields are overwritten, since its event is built from
  // them. Bytes past the announced length are padding and are not taken.
  const auto begin = [&](std::uint32_t length, std::uint32_t firstBytes, const std::uint8_t* from) {
    if (c.open) Close(c, IsoTpError::Interrupted, record.timeNs);
    c.direction = record.direction;
    c.length = length;
    c.firstNs = c.lastNs = record.timeNs;
    c.firstIndex = c.lastIndex = index;
    c.data.assign(from, from + std::min(firstBytes, length));
  };
  switch (pci) {
    case kSingle: {
      const std::uint32_t length = bytes[at] & 0x0F;
      begin(length, size - at - 1u, bytes + at + 1);
      // With 8 bytes a single frame holds up to 7 data bytes, or 6 behind an address byte.
      if (length == 0 || length > size - at - 1u) {
        c.open = true;  // told as what it is, and gone
        Close(c, IsoTpError::BadLength, record.timeNs);
        break;
      }
      c.open = true;
      Close(c, IsoTpError::None, record.timeNs);
      break;
    }
    case kFirst: {
      if (size < at + 2) return {};
      // The length has 12 bits: 0x10 0x14 announces 20 bytes, 6 of which follow in this frame
      // under normal addressing.
      std::uint32_t length = (bytes[at] & 0x0Fu) << 8 | bytes[at + 1];
      std::uint8_t header = 2;
      if (length == 0) {  // the escape for messages above 4095 bytes
        if (size < at + 6) return {};
        length = std::uint32_t{bytes[at + 2]} << 24 | std::uint32_t{bytes[at + 3]} << 16 |
                 std::uint32_t{bytes[at + 4]} << 8 | bytes[at + 5];
        header = 6;
      }
      begin(length, size - at - header, bytes + at + header);
      c.open = true;
      // The first frame counts as number 0.
      c.nextSn = 1;
      // A first frame must announce more than a single frame holds.
      if (length < 8u - at || (header == 6 && length <= 0xFFF) || size != 8) {
        Close(c, IsoTpError::BadLength, record.timeNs);
        break;
      }
      // Listed only once the length has passed, so openChannels_ holds just the multi-frame
      // messages under way, each once.
      openChannels_.push_back(static_cast<std::uint32_t>(&c - channels_.data()));
      nextDeadlineNs_ = std::min(nextDeadlineNs_, record.timeNs + options_.timeoutNs);
      break;
    }
    case kConsecutive: {
      const std::uint8_t sn = bytes[at] & 0x0F;
      // After a sequence error the channel is closed, so the remaining frames of that message each
      // end up here. The length is 0 because none was announced.
      if (!c.open) {
        c.direction = record.direction;
        c.length = 0;
        c.firstNs = c.lastNs = record.timeNs;
        c.firstIndex = c.lastIndex = index;
        c.data.assign(bytes + at + 1, bytes + size);
        c.open = true;
        Close(c, IsoTpError::ConsecutiveWithoutFirst, record.timeNs);
        break;
      }
      // Set before the sequence check, so an error event points at the frame that caused it.
      c.lastNs = record.timeNs;
      c.lastIndex = index;
      if (sn != c.nextSn) {
        const std::uint8_t expected = c.nextSn;
        Close(c, IsoTpError::WrongSequence, record.timeNs);
        // The channel was open, so the last event is the one Close has just added.
        events_.back().expectedSn = expected;
        events_.back().gotSn = sn;
        break;
      }
      // The number has four bits, so 15 is followed by 0.
      c.nextSn = (c.nextSn + 1) & 0x0F;
      // An open message always lacks at least one byte, so the subtraction cannot wrap. For a
      // length of 10, the first frame brings 6 and this takes 4 of the 7 bytes here.
      const std::size_t take =
          std::min<std::size_t>(c.length - c.data.size(), static_cast<std::size_t>(size - at - 1));
      c.data.insert(c.data.end(), bytes + at + 1, bytes + at + 1 + take);
      if (c.data.size() == c.length) Close(c, IsoTpError::None, record.timeNs);
      break;
    }
    case kFlowControl: {
      // The receiver's answer goes on its own identifier: the partner's message is the one it
      // refuses.
      if ((bytes[at] & 0x0F) != 2) break;
      // In fixed addressing the answer has the two addresses swapped: a refusal on 18DAF110 ends
      // the message sent on 18DA10F1. Pairs are matched through the partner identifier.
      for (const std::uint32_t k : openChannels_) {
        Channel& sender = channels_[k];
        const bool partner =
            sender.extended == f.extended &&
            (c.role == IsoTpRole::Fixed ? sender.source == c.target && sender.target == c.source
                                        : sender.canId == c.partnerId);
        if (!partner) continue;
        sender.lastNs = record.timeNs;
        sender.lastIndex = index;
        // Close removes an entry from the list being walked, so the loop must stop right after it.
        Close(sender, IsoTpError::Overflow, record.timeNs);
        break;
      }
      break;
    }
    default: break;  // not a frame of the protocol
  }
  return events_;
}

std::span<const IsoTpEvent> IsoTpReassembler::Finish() {
  events_.clear();
  eventDataUsed_ = 0;
  // Close takes the front entry out each time, which is what ends the loop.
  while (!openChannels_.empty()) {
    Channel& c = channels_[openChannels_.front()];
    Close(c, IsoTpError::Unfinished, c.lastNs);
  }
  nextDeadlineNs_ = INT64_MAX;
  return events_;
}

}  // namespace tarv
