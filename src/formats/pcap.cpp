/*
 * Reads frames out of PCAP-NG and classic PCAP captures, and writes frames as PCAP-NG. The reader
 * tells the format from the first four bytes, then takes one record or block after another until
 * one yields a frame, counting the packets it passes over by kind. State carries from block to
 * block: a section header sets the byte order and empties the interface list, interface blocks
 * fill it, and packets look up their link type and time scale in it by number, so blocks must be
 * handled in file order. The writer gathers whole blocks in a string and hands them to the output
 * file in large pieces.
 */
#include "formats/pcap.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/log_format.h"
#include "formats/output_file.h"

namespace tarv {
namespace {

// The section header type reads the same in either byte order, so it can be recognised before the
// byte order is known.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A, kInterface = 1, kSimplePacket = 3,
                        kEnhancedPacket = 6, kByteOrderMagic = 0x1A2B3C4D;
// The magic number gives both the tick unit and the byte order: a match only after swapping means
// the file has the other order.
constexpr std::uint32_t kPcapMicros = 0xA1B2C3D4, kPcapNanos = 0xA1B23C4D;
constexpr std::uint32_t kExtendedFlag = 0x80000000, kRemoteFlag = 0x40000000,
                        kErrorFlag = 0x20000000;
// No block or packet of a CAN capture comes near this; a larger length is damage.
constexpr std::uint32_t kMaxBlock = 1 << 20;
// An enhanced packet block as written: header 8, fields 20, frame 16, epb_flags 8, end of
// options 4, trailing length 4.
constexpr std::uint32_t kPacketBlock = 60;

std::uint32_t Swap32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint16_t Swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v >> 8 | v << 8); }

// The identifier is in network byte order whatever the capture's own order, so U32 would be wrong
// for it.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Owns the stream it is given and closes it on destruction.
class PcapReader final : public LogReader {
 public:
  explicit PcapReader(std::FILE* file) : file_(file) {}
  ~PcapReader() override { std::fclose(file_); }

  bool Next(FrameRecord& frame) override {
    if (!started_ && !Start()) return false;
    while (true) {
      // Both functions answer in three ways: no value for the end or an error, false for something
      // passed over with the stream at the next record, true for a filled frame.
      const std::optional<bool> got = classic_ ? NextRecord(frame) : NextBlock(frame);
      if (!got) {  // the end, or an error
        // Only a capture with no CAN interface at all is not a CAN capture.
        if (error_.empty() && !classic_ && !sawCan_ && otherLinkType_) {
          WrongLinkType(*otherLinkType_);
        }
        return false;
      }
      if (*got) {
        ++counts_.frames;
        return true;
      }
    }
  }

 private:
  // if_tsresol: ticks of 10^-exponent seconds, or of 2^-exponent; if_tsoffset: seconds added.
  struct Interface {
    // The defaults stand for an interface without if_tsresol: microseconds, so each tick is 1000
    // ns.
    std::uint16_t linkType = 0;
    bool base2 = false;
    int exponent = 6;
    std::int64_t offsetSeconds = 0;
    // Worked out once from the above: ticks times `multiply`, divided by `divide` (powers of
    // 10), or shifted (powers of 2).
    std::int64_t multiply = 1000, divide = 1;
    // Exponent 6 gives multiply 1000 and divide 1; exponent 12 gives multiply 1 and divide 1000.
    // For powers of 2 TimeNs shifts by the exponent itself and uses neither.
    void Scale() {
      multiply = divide = 1;
      if (base2) return;
      for (int e = exponent; e < 9; ++e) multiply *= 10;
      for (int e = 9; e < exponent && e < 28; ++e) divide *= 10;  // past 10^19 ticks are 0 ns
    }
  };

  // Reads `size` bytes; nothing read at a block's start is the end of the file, and any other
  // short read is an error.
  bool Read(void* into, std::size_t size, bool blockStart = false) {
    std::size_t n = 0;
    // The count is cleared whole, so the first read after Start must ask for at least 4 bytes;
    // NextBlock asks for 8, of which 4 come from magic_ and 4 from the file.
    if (unread_ != 0) {  // the magic number, read again as the section header's type
      n = std::min(size, std::size_t{unread_});
      std::memcpy(into, magic_, n);
      unread_ = 0;
    }
    n += fread_unlocked(static_cast<char*>(into) + n, 1, size - n, file_);  // this stream alone
    if (n == size) return true;
    // An empty error_ after a false return means a normal end, possible only when a block's start
    // yields no byte at all. Replayed magic bytes count in n, so a file of those four bytes alone
    // is reported as cut short.
    if (std::ferror(file_)) {
      error_ = std::strerror(errno);
    } else if (!blockStart || n != 0) {
      error_ = "the file ends inside a block";
    }
    return false;
  }
  // Copying instead of casting lets p have any alignment. The result depends on swapped_, which
  // must be set before the first field is decoded.
  std::uint32_t U32(const std::uint8_t* p) const {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return swapped_ ? Swap32(v) : v;
  }
  std::uint16_t U16(const std::uint8_t* p) const {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return swapped_ ? Swap16(v) : v;
  }

  bool Start() {
    started_ = true;
    std::uint8_t head[4];
    if (!Read(head, 4, true)) {
      if (error_.empty()) error_ = "the file is empty";
      return false;
    }
    std::uint32_t magic;
    // Compared in the host's byte order, so that a swapped match below reveals a file of the other
    // order.
    std::memcpy(&magic, head, 4);
    if (magic == kSectionHeader) {
      classic_ = false;
      // A pipe cannot be read again: the first block starts with what was read.
      std::memcpy(magic_, head, 4);
      unread_ = 4;
      return true;
    }
    for (const std::uint32_t m : {kPcapMicros, kPcapNanos}) {
      if (magic == m || magic == Swap32(m)) {
        classic_ = true;
        // Set before the link type is decoded by U32 just below.
        swapped_ = magic != m;
        std::uint8_t rest[20];
        if (!Read(rest, 20)) return false;
        // The link type is the last field of the 24-byte file header, at offset 16 after the
        // magic; only its low 16 bits are compared.
        const std::uint32_t linkType = U32(rest + 16) & 0xFFFF;
        if (linkType != kLinkTypeSocketCan) return WrongLinkType(linkType);
        classicTicks_ = m == kPcapNanos ? kLogNsPerSecond : 1'000'000;
        return true;
      }
    }
    error_ = "not a PCAP-NG or PCAP file";
    return false;
  }

  // Returns false so that Start can pass it straight on; Next uses it for the message alone.
  bool WrongLinkType(std::uint32_t linkType) {
    error_ = "the capture's link type is " + std::to_string(linkType) +
             ", not SocketCAN (227); Tarv reads CAN captures only";
    return false;
  }

  // A packet's 16-byte SocketCAN frame; false with the kind when it holds no classic frame.
  bool Frame(const std::uint8_t* p, std::size_t size, FrameRecord& frame) {
    // The frame's fixed part is 8 bytes: identifier, length at 4, flags at 5 and the raw length
    // code at 7. Checking the size first makes the reads below stay inside the packet.
    if (size < 8) {
      ++counts_.skipped["packets too short for a CAN frame"];
      return false;
    }
    std::uint32_t id = BigEndian32(p);
    if (p[5] & 0x04) {  // CANFD_FDF
      ++counts_.skipped["CAN FD frames"];
      return false;
    }
    if (id & kErrorFlag) {
      ++counts_.skipped["error frames"];
      return false;
    }
    std::uint8_t length = p[4];
    // Catches FD frames that do not carry the flag: a classic frame has at most 8 data bytes and
    // so at most 16 in all.
    if (length > 8 || size > 16) {
      ++counts_.skipped["CAN FD frames"];
      return false;
    }
    // A classic frame may have a length code of 9 to 15 and still carry 8 bytes. With length 8 and
    // p[7] 12, eight bytes are copied and the record's length becomes 12.
    const bool longCode = length == 8 && p[7] > 8 && p[7] <= 15;  // len8_dlc
    // A remote frame names a length but has no data, so its 8 fixed bytes are enough.
    if (!(id & kRemoteFlag) && size < 8u + length) {
      ++counts_.skipped["packets too short for a CAN frame"];
      return false;
    }
    frame.frame.extended = id & kExtendedFlag;
    frame.frame.remote = id & kRemoteFlag;
    // Strips the flag bits and keeps 29 bits of an extended identifier or 11 of a standard one.
    frame.frame.id = id & (frame.frame.extended ? 0x1FFFFFFFu : 0x7FFu);
    // The caller may pass the same record again; without this a short frame would keep bytes of an
    // earlier one.
    frame.frame.data = {};
    if (!frame.frame.remote) std::memcpy(frame.frame.data.data(), p + 8, length);
    frame.frame.length = longCode ? p[7] : length;
    return true;
  }

  // At exponent 6, 1,500,000 ticks become 1,500,000,000 ns; in powers of 2 at exponent 10, 1536
  // ticks give the same. A sum outside 64 bits gives nothing, and NextBlock then skips that packet
  // and reads on.
  static std::optional<std::int64_t> TimeNs(std::uint64_t ticks, const Interface& i) {
    // 128 bits hold a 64-bit tick count times 10^9, and any offset in nanoseconds.
    __int128 ns = static_cast<__int128>(ticks);
    if (i.base2) {
      ns = (ns * kLogNsPerSecond) >> i.exponent;
    } else if (i.exponent > 27) {
      ns = 0;
    } else {
      ns *= i.multiply;
      if (i.divide != 1) ns /= i.divide;
    }
    ns += static_cast<__int128>(i.offsetSeconds) * kLogNsPerSecond;
    if (ns > INT64_MAX || ns < INT64_MIN) return std::nullopt;
    return static_cast<std::int64_t>(ns);
  }

  std::optional<bool> NextRecord(FrameRecord& frame) {
    std::uint8_t header[16];
    if (!Read(header, 16, true)) return std::nullopt;
    const std::uint32_t captured = U32(header + 8);
    // Checked before the resize, so a damaged length cannot ask for gigabytes.
    if (captured > kMaxBlock) {
      error_ = "a packet of " + std::to_string(captured) + " bytes: the file is damaged";
      return std::nullopt;
    }
    buffer_.resize(captured);
    if (!Read(buffer_.data(), captured)) return std::nullopt;
    // The packet is already read whole, so passing over it leaves the stream at the next header.
    if (!Frame(buffer_.data(), captured, frame)) return false;
    frame.direction = Direction::Receive;
    // The header holds seconds, then ticks of classicTicks_ per second. In a microsecond file 5 s
    // and 250 ticks give 5,000,250,000 ns; the largest 32-bit seconds still fit.
    frame.timeNs = static_cast<std::int64_t>(U32(header)) * kLogNsPerSecond +
                   static_cast<std::int64_t>(U32(header + 4)) * (kLogNsPerSecond / classicTicks_);
    return true;
  }

  std::optional<bool> NextBlock(FrameRecord& frame) {
    std::uint8_t header[8];
    if (!Read(header, 8, true)) return std::nullopt;
    std::uint32_t type;
    std::memcpy(&type, header, 4);
    // The type is compared undecoded because a new section may change the byte order; its length
    // is decoded only once swapped_ is set from the magic below.
    if (type == kSectionHeader) {
      std::uint8_t magic[4];
      if (!Read(magic, 4)) return std::nullopt;
      std::uint32_t order;
      std::memcpy(&order, magic, 4);
      if (order != kByteOrderMagic && order != Swap32(kByteOrderMagic)) {
        error_ = "a section header with no byte-order magic: the file is damaged";
        return std::nullopt;
      }
      swapped_ = order != kByteOrderMagic;
      // Interface numbers start again from 0 in each section.
      interfaces_.clear();
      // 12 bytes are already taken: type, length and byte-order magic.
      return Skip(U32(header + 4), 12);
    }
    type = U32(header);
    const std::uint32_t length = U32(header + 4);
    // The length covers the whole block, and 12 is its type and two length fields with an empty
    // body. The lower bound also keeps the subtractions below from wrapping.
    if (length < 12 || length % 4 != 0 || length > kMaxBlock) {
      error_ = "a block of " + std::to_string(length) + " bytes: the file is damaged";
      return std::nullopt;
    }
    buffer_.resize(length - 8);
    if (!Read(buffer_.data(), buffer_.size())) return std::nullopt;
    const std::uint8_t* body = buffer_.data();
    const std::size_t bodySize = buffer_.size() - 4;  // less the trailing length
    if (type == kInterface) {
      if (bodySize < 8) return Damaged();
      Interface i;
      i.linkType = U16(body);
      // A capture of several interfaces: the CAN ones are read, the others' packets counted.
      if (i.linkType == kLinkTypeSocketCan) {
        // Kept across sections, unlike interfaces_, because Next judges the whole capture when it
        // ends.
        sawCan_ = true;
      } else if (!otherLinkType_) {
        otherLinkType_ = i.linkType;
      }
      // Options follow 8 fixed bytes: link type, reserved and snap length.
      ForEachOption(body + 8, bodySize - 8,
                    [&](std::uint16_t code, const std::uint8_t* v, std::uint16_t size) {
                      if (code == 9 && size >= 1) {  // if_tsresol
                        i.base2 = (v[0] & 0x80) != 0;
                        i.exponent = v[0] & 0x7F;
                      } else if (code == 14 && size == 8) {  // if_tsoffset
                        std::uint64_t offset;
                        std::memcpy(&offset, v, 8);
                        if (swapped_) offset = __builtin_bswap64(offset);
                        i.offsetSeconds = static_cast<std::int64_t>(offset);
                      }
                    });
      // Must follow the options, which may have changed the exponent or its base.
      i.Scale();
      // Interfaces that are not CAN are added too, since a packet names its interface by position
      // in this list.
      interfaces_.push_back(i);
      return false;
    }
    if (type == kSimplePacket) {
      ++counts_.skipped["packets without a time"];
      return false;
    }
    if (type != kEnhancedPacket) return false;  // statistics, names, ...: not frames
    // Fixed fields: interface, two time halves, captured length and original length. The bounds
    // below subtract these 20 bytes and rely on this test.
    if (bodySize < 20) return Damaged();
    const std::uint32_t interface = U32(body);
    if (interface >= interfaces_.size()) {
      ++counts_.skipped["packets of an undescribed interface"];
      return false;
    }
    if (interfaces_[interface].linkType != kLinkTypeSocketCan) {
      ++counts_.skipped["packets of interfaces that are not CAN"];
      return false;
    }
    // The high half comes first in either byte order; each half is decoded on its own.
    const std::uint64_t ticks = std::uint64_t{U32(body + 4)} << 32 | U32(body + 8);
    const std::uint32_t captured = U32(body + 12);
    const std::size_t padded = (captured + 3u) & ~3u;
    // Both tests are needed. 13 captured bytes pad to 16, which may overrun the body alone, while
    // a length of FFFFFFFF wraps to a padded 0 and is caught only by the first.
    if (captured > bodySize - 20 || padded > bodySize - 20) return Damaged();
    const std::optional<std::int64_t> time = TimeNs(ticks, interfaces_[interface]);
    if (!time) {
      ++counts_.skipped["packets with a time out of range"];
      return false;
    }
    if (!Frame(body + 20, captured, frame)) return false;
    frame.timeNs = *time;
    // Set before the options are walked, so that only an outbound flag changes it.
    frame.direction = Direction::Receive;
    ForEachOption(body + 20 + padded, bodySize - 20 - padded,
                  [&](std::uint16_t code, const std::uint8_t* v, std::uint16_t size) {
                    if (code == 2 && size == 4 && (U32(v) & 3) == 2) {  // epb_flags: outbound
                      frame.direction = Direction::Send;
                    }
                  });
    return true;
  }

  // Calls `each` with the unpadded length, then steps over the padded value: an option of 1 byte
  // takes 8 with its header. Code 0 or an option reaching past the end stops the walk without an
  // error, leaving the defaults in place.
  template <typename F>
  void ForEachOption(const std::uint8_t* p, std::size_t size, F each) const {
    while (size >= 4) {
      const std::uint16_t code = U16(p), length = U16(p + 2);
      const std::size_t padded = (length + 3u) & ~3u;
      if (code == 0 || padded > size - 4) return;
      each(code, p + 4, length);
      p += 4 + padded;
      size -= 4 + padded;
    }
  }

  // `length` is the whole block and `read` what was taken of it. The minimum of 28 is a section
  // header without options, so the subtraction cannot wrap.
  std::optional<bool> Skip(std::uint32_t length, std::uint32_t read) {
    if (length < 28 || length % 4 != 0 || length > kMaxBlock) {
      error_ = "a section header of " + std::to_string(length) + " bytes: the file is damaged";
      return std::nullopt;
    }
    buffer_.resize(length - read);
    if (!Read(buffer_.data(), buffer_.size())) return std::nullopt;
    return false;
  }

  std::optional<bool> Damaged() {
    error_ = "a block too short for what it holds: the file is damaged";
    return std::nullopt;
  }

  std::FILE* file_;
  bool started_ = false, classic_ = false, swapped_ = false;
  std::uint8_t magic_[4] = {};
  bool sawCan_ = false;
  std::optional<std::uint16_t> otherLinkType_;
  // How many bytes of magic_ are still to be handed out by Read: 4 after a PCAP-NG start, else 0.
  std::uint8_t unread_ = 0;
  std::int64_t classicTicks_ = 1'000'000;
  std::vector<Interface> interfaces_;
  // Reused for each packet, so pointers into it hold only until the next block is read.
  std::vector<std::uint8_t> buffer_;
};

// Multi-byte fields go out in the host's byte order, which the byte-order magic tells the reader.
class PcapngWriter final : public LogWriter {
 public:
  // Both header blocks are written at once, so the file must already be open, and a log without
  // frames is still a complete capture.
  explicit PcapngWriter(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {
    // Section header: no options, section length unknown.
    Put32(kSectionHeader);
    Put32(28);
    Put32(kByteOrderMagic);
    Put16(1);
    Put16(0);
    Put32(0xFFFFFFFF);
    Put32(0xFFFFFFFF);
    Put32(28);
    // Interface: SocketCAN, snap length 16, if_tsresol 6 (microseconds), end of options.
    Put32(kInterface);
    Put32(32);
    Put16(kLinkTypeSocketCan);
    Put16(0);
    Put32(16);
    Put16(9);
    Put16(1);
    // The explicit size is needed because the literal holds zero bytes, at which a plain append
    // would stop.
    block_.append("\x06\0\0\0", 4);  // the value byte, then padding
    Put32(0);
    Put32(32);
    Flush();
  }

  void Write(const FrameRecord& f) override {
    // Times before 1970 become 0 and the rest lose what is below a microsecond: 1,234,567 ns is
    // written as 1234.
    const std::int64_t micros = f.timeNs >= 0 ? f.timeNs / 1000 : 0;
    Put32(kEnhancedPacket);
    Put32(kPacketBlock);
    Put32(0);
    Put32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(micros) >> 32));
    Put32(static_cast<std::uint32_t>(micros));
    // Captured and original length are both 16 even for short or remote frames, whose unused bytes
    // are zero; this keeps the block at kPacketBlock bytes.
    Put32(16);
    Put32(16);
    const std::uint32_t id =
        f.frame.id | (f.frame.extended ? kExtendedFlag : 0) | (f.frame.remote ? kRemoteFlag : 0);
    // Shifting puts the identifier in network byte order on any host, as BigEndian32 reads it.
    const std::uint8_t frame[8] = {
        static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
        static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
        static_cast<std::uint8_t>(f.frame.ShownBytes()), 0, 0,
        // len8_dlc: a classic length code above 8
        static_cast<std::uint8_t>(f.frame.length > 8 ? f.frame.length : 0)};
    block_.append(reinterpret_cast<const char*>(frame), 8);
    std::array<std::uint8_t, 8> data{};
    if (!f.frame.remote) std::memcpy(data.data(), f.frame.data.data(), f.frame.ShownBytes());
    block_.append(reinterpret_cast<const char*>(data.data()), 8);
    Put16(2);  // epb_flags: inbound or outbound
    Put16(4);
    Put32(f.direction == Direction::Send ? 2 : 1);
    Put32(0);  // end of options
    Put32(kPacketBlock);
    // At 60 bytes a frame this flushes after every 1093rd one.
    if (block_.size() >= 1 << 16) Flush();
  }

  FileResult Close() override {
    // Frames below the threshold are still in block_. Write returns nothing, so a failed write
    // shows only in the result of Close.
    Flush();
    return file_->Close();
  }

 private:
  void Put32(std::uint32_t v) { block_.append(reinterpret_cast<const char*>(&v), 4); }
  void Put16(std::uint16_t v) { block_.append(reinterpret_cast<const char*>(&v), 2); }
  void Flush() {
    file_->Write(block_);
    block_.clear();
  }

  std::unique_ptr<OutputFile> file_;
  std::string block_;
};

}  // namespace

std::unique_ptr<LogReader> MakePcapReader(std::FILE* file) {
  return std::make_unique<PcapReader>(file);
}

std::unique_ptr<LogWriter> MakePcapngWriter(std::unique_ptr<OutputFile> file) {
  return std::make_unique<PcapngWriter>(std::move(file));
}

}  // namespace tarv
