/*
 * Turns send entries into the bytes of a list file and back. The format has no field tags, so
 * EncodeSendingList and ReadEntry must go through the fields in the same order. Reading runs
 * through a Reader, whose calls return false once the bytes run out; DecodeSendingList stops at
 * the first false and keeps what it has, and SendingListFile then tells what is missing.
 * WriteSendingList and ReadSendingList add the disk access and the system's error text.
 */
#include "send/sending_list_file.h"

#include <cerrno>
#include <cstring>

namespace tarv {
namespace {

// Shifting puts the low byte first whatever the machine's own byte order: 100 becomes 64 00 00 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutString(std::vector<std::uint8_t>& out, const std::string& text) {
  const std::size_t n = text.size();
  if (n < 255) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 65534) {
    // A length of 300 (012C) is written FF 2C 01. 65534 has to take the long form: here it would
    // give FF FE FF, which Reader::String takes for the start of a UTF-16 string.
    out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else {
    out.insert(out.end(), {0xFF, 0xFF, 0xFF});
    Put32(out, static_cast<std::uint32_t>(n));
  }
  out.insert(out.end(), text.begin(), text.end());
}

// The first byte tells the sequence length and each later one carries six bits: U+00E9 becomes C3
// A9. Surrogates must be replaced before the call, as no test is made here.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Texts are UTF-8 in memory and in the files we write; a lone surrogate, which no character
// set can show, becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // The increment steps over the low half, so the pair gives one character: D83D DE00 is 10000
      // + F400 + 200 = 1F600 in hex.
      PutUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else {
      PutUtf8(out, unit >= 0xD800 && unit < 0xE000 ? char32_t{0xFFFD} : unit);
    }
  }
  return out;
}

// Walks forward over bytes it does not own, so they must outlive it. at_ never passes the end,
// which keeps bytes_.size() - at_ from wrapping below zero. A call that fails may already have
// consumed bytes, so reading must not go on after it.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool U8(std::uint8_t& v) {
    if (at_ >= bytes_.size()) return false;
    v = bytes_[at_++];
    return true;
  }
  bool U16(std::uint16_t& v) {
    std::uint8_t a, b;
    if (!U8(a) || !U8(b)) return false;
    v = static_cast<std::uint16_t>(a | (b << 8));
    return true;
  }
  bool U32(std::uint32_t& v) {
    std::uint16_t a, b;
    if (!U16(a) || !U16(b)) return false;
    v = a | (std::uint32_t{b} << 16);
    return true;
  }
  bool Length(std::uint32_t& n) {
    std::uint8_t b;
    if (!U8(b)) return false;
    if (b < 0xFF) return n = b, true;
    std::uint16_t w;
    if (!U16(w)) return false;
    if (w < 0xFFFF) return n = w, true;
    return U32(n);
  }
  bool String(std::string& text) {
    // A UTF-16 string starts FF FE FF; its length counts 16-bit units.
    if (at_ + 3 <= bytes_.size() && bytes_[at_] == 0xFF && bytes_[at_ + 1] == 0xFE &&
        bytes_[at_ + 2] == 0xFF) {
      at_ += 3;
      std::uint32_t n;
      // Halving what is left avoids the wrap that doubling n could bring, and testing before the
      // buffer is made keeps a damaged length from claiming gigabytes.
      if (!Length(n) || n > (bytes_.size() - at_) / 2) return false;
      std::u16string units(n, u'\0');
      for (char16_t& unit : units) {
        std::uint16_t value = 0;
        U16(value);
        unit = value;
      }
      text = Utf16ToUtf8(units);
      return true;
    }
    std::uint32_t n = 0;
    if (!Length(n)) return false;
    if (n > bytes_.size() - at_) return false;
    text.assign(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return true;
  }

  std::size_t Left() const { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The && chain reads left to right and ends at the first failure, leaving e half filled. The comma
// expression stores the flags and yields true so that the chain goes on.
bool ReadEntry(Reader& in, FrameRow& e) {
  std::uint32_t idFlag = 0, dataFlag = 0;
  return in.String(e.name) && in.String(e.sendFormat) && in.String(e.canId) &&
         in.String(e.frameFormat) && in.String(e.idType) && in.String(e.dataLength) &&
         in.String(e.data) && in.String(e.frameCount) && in.U32(idFlag) && in.U32(dataFlag) &&
         (e.idIncrements = idFlag != 0, e.dataIncrements = dataFlag != 0, true) &&
         in.String(e.sendTimes) && in.String(e.timeText);
}

}  // namespace

std::vector<std::uint8_t> EncodeSendingList(std::int32_t header,
                                            const std::vector<FrameRow>& entries,
                                            const std::string& listSendingTimes) {
  std::vector<std::uint8_t> out;
  Put32(out, static_cast<std::uint32_t>(header));
  Put32(out, static_cast<std::uint32_t>(entries.size()));
  for (const FrameRow& e : entries) {
    for (const std::string* s : {&e.name, &e.sendFormat, &e.canId, &e.frameFormat, &e.idType,
                                 &e.dataLength, &e.data, &e.frameCount}) {
      PutString(out, *s);
    }
    Put32(out, e.idIncrements != 0 ? 1 : 0);
    Put32(out, e.dataIncrements != 0 ? 1 : 0);
    PutString(out, e.sendTimes);
    PutString(out, e.timeText);
  }
  PutString(out, listSendingTimes);
  return out;
}

SendingListFile DecodeSendingList(std::span<const std::uint8_t> bytes) {
  SendingListFile file;
  Reader in(bytes);
  std::uint32_t header = 0;
  if (!in.U32(header)) return file;
  file.header = static_cast<std::int32_t>(header);
  file.headerRead = true;
  if (!in.U32(file.entryCount)) return file;
  // An entry takes at least 18 bytes (ten one-byte prefixes and two 4-byte flags), so a count that
  // is too high runs out of bytes instead of looping to its end.
  for (std::uint32_t i = 0; i < file.entryCount; ++i) {
    FrameRow entry;
    if (!ReadEntry(in, entry)) return file;  // an incomplete entry is dropped
    file.entries.push_back(std::move(entry));
  }
  std::string times;
  if (in.String(times)) {
    file.listSendingTimes = std::move(times);
    file.trailingBytes = in.Left();
  }
  return file;
}

// The tests follow the reading order, so the first gap is named: 3 entries read of 5 reports entry
// 4 and the rest. The last return relies on the file not being complete, with trailing bytes as
// the only reason left.
std::string SendingListFile::Damage() const {
  if (!headerRead) return "the file is too short to be a sending list";
  std::string text = "read " + std::to_string(entries.size()) + " of the " +
                     std::to_string(entryCount) + " entries it names";
  if (entries.size() < entryCount) {
    return text + "; entry " + std::to_string(entries.size() + 1) +
           " and the rest are missing or damaged";
  }
  if (!listSendingTimes) return text + "; the list-sending times are missing";
  return text + "; " + std::to_string(trailingBytes) +
         (trailingBytes == 1 ? " byte follows" : " bytes follow") + " the end of the list";
}

FileResult WriteSendingList(const std::string& path, std::int32_t header,
                            const std::vector<FrameRow>& entries,
                            const std::string& listSendingTimes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {false, false, std::strerror(errno)};
  const auto bytes = EncodeSendingList(header, entries, listSendingTimes);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Taken before fclose, which may change errno.
  std::string reason = ok ? "" : std::strerror(errno);
  // Buffered bytes may be written only in fclose, so a full disk can show up here. An earlier
  // reason is kept.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  return {ok, true, reason};
}

bool ReadSendingList(const std::string& path, SendingListFile& file, std::string& error) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  // A sending list holds at most a few thousand entries; a file far larger is not one.
  constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t n = 0;
  // Stops soon after the limit is passed, so a huge file is neither read whole nor held in memory,
  // and the size test below still sees that it was too large.
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0 && bytes.size() <= kMaxBytes) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const bool failed = std::ferror(in) != 0;
  if (failed) error = std::strerror(errno);
  std::fclose(in);
  if (failed) return false;
  if (bytes.size() > kMaxBytes) {
    error = "larger than any sending list (" + std::to_string(kMaxBytes >> 20) + " MiB)";
    return false;
  }
  file = DecodeSendingList(bytes);
  return true;
}

}  // namespace tarv
