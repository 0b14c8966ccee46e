/*
 * Turns frames into candump text lines and back, and puts a stream reader and writer on top. The
 * writing side assembles a line in a fixed stack buffer; the parsing side checks the timestamp,
 * the direction and then the frame field, and reports through skippedKind why a line was refused.
 * CandumpReader keeps pulling lines until one parses, tallying refused ones by that kind, while
 * CandumpWriter formats each record and hands the text to the output file it owns.
 */
#include "formats/candump.h"

#include <cstdio>

#include "core/text_rules.h"
#include "files/capture_file.h"
#include "formats/log_format.h"
#include "formats/output_file.h"
#include "formats/row_log_frame.h"
#include "formats/text_fields.h"

namespace tarv {
namespace {

constexpr std::uint32_t kErrorFlag = 0x20000000;  // SocketCAN's error frame bit in an 8-digit ID

// Fails on empty text as well as on a bad digit. There is no overflow check, so callers must pass
// at most 8 digits, which ParseCandumpLine ensures by testing the size first.
bool HexNumber(std::string_view text, std::uint32_t& value) {
  value = 0;
  for (const char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return !text.empty();
}

// "SECONDS.FRACTION" as nanoseconds; at most 9 fraction digits are kept.
bool Seconds(std::string_view text, std::int64_t& ns) {
  const std::size_t dot = text.find('.');
  // Requires a digit on both sides of the dot. At most 11 digits of whole seconds keep the running
  // value far inside 64 bits; whether the total fits in nanoseconds is left to SecondsNs, whose
  // empty result fails the line.
  if (dot == 0 || dot == std::string_view::npos || dot > 11 || dot + 1 == text.size()) return false;
  std::int64_t whole = 0, fraction = 0, scale = kLogNsPerSecond;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == dot) continue;
    if (c < '0' || c > '9') return false;
    if (i < dot) {
      whole = whole * 10 + (c - '0');
    } else if (scale > 1) {
      // Each digit is worth a tenth of the one before: in "1.25" the 2 adds 200000000 and the 5
      // adds 50000000. Once scale reaches 1, further digits are still checked but add nothing.
      scale /= 10;
      fraction += (c - '0') * scale;
    }
  }
  const std::optional<std::int64_t> sum = SecondsNs(whole, fraction);
  ns = sum.value_or(0);
  return sum.has_value();
}

}  // namespace

std::string CandumpLine(const FrameRecord& f, bool keepLengthCode) {
  // Nothing below checks bounds. With ten digits of seconds and eight data bytes the longest line
  // is 1 + 17 + 8 + 8 + 1 + 16 + 2 + 2 = 55 characters.
  char text[64];
  char* out = text;
  *out++ = '(';
  out = PutSecondsMicros(out, f.timeNs);
  out = std::copy_n(") tarv0 ", 8, out);
  out = PutHex(out, f.frame.id, f.frame.extended ? 8 : 3);
  *out++ = '#';
  if (f.frame.remote) {
    *out++ = 'R';
    if (f.frame.length != 0) *out++ = static_cast<char>('0' + f.frame.ShownBytes());
  } else {
    for (std::uint8_t b = 0; b < f.frame.ShownBytes(); ++b) {
      *out++ = kUpperHexDigits[f.frame.data[b] >> 4];
      *out++ = kUpperHexDigits[f.frame.data[b] & 0xF];
    }
  }
  if (keepLengthCode && f.frame.length > 8) {
    *out++ = '_';
    *out++ = kUpperHexDigits[f.frame.length];
  }
  if (f.direction == Direction::Send) out = std::copy_n(" T", 2, out);
  return std::string(text, out);
}

std::optional<std::string> CandumpLine(const RowTexts& row, std::int64_t startNs) {
  const std::optional<FrameRecord> frame = LogFrameOfRow(row, startNs);
  if (!frame) return std::nullopt;
  // A row's own direction is not part of the lines Tarv has always written from rows.
  FrameRecord received = *frame;
  received.direction = Direction::Receive;
  return CandumpLine(received);
}

bool ParseCandumpLine(std::string_view line, FrameRecord& out, const char*& skippedKind) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  const std::string_view stamp = NextField(rest);
  const std::string_view iface = NextField(rest);
  const std::string_view frame = NextField(rest);
  const std::string_view direction = NextField(rest);
  out = FrameRecord{};
  // Set before the first return so that a refused line always has a kind; more exact kinds replace
  // it further down.
  skippedKind = stamp.empty() ? "blank lines" : "lines that are not frames";
  if (stamp.size() < 3 || stamp.front() != '(' || stamp.back() != ')' || iface.empty() ||
      !Seconds(stamp.substr(1, stamp.size() - 2), out.timeNs) || !NextField(rest).empty()) {
    return false;
  }
  if (direction == "T") {
    out.direction = Direction::Send;
  } else if (!direction.empty() && direction != "R") {
    return false;
  }
  const std::size_t hash = frame.find('#');
  if (hash == std::string_view::npos) return false;
  if (frame.substr(hash + 1).starts_with("#")) {
    skippedKind = "CAN FD frames";
    return false;
  }
  const std::string_view id = frame.substr(0, hash);
  std::string_view data = frame.substr(hash + 1);
  if ((id.size() != 3 && id.size() != 8) || !HexNumber(id, out.frame.id)) return false;
  out.frame.extended = id.size() == 8;
  // Must come before the range check: 20000080 is above 1FFFFFFF and would otherwise be counted as
  // a line that is not a frame.
  if (out.frame.extended && (out.frame.id & kErrorFlag)) {
    skippedKind = "error frames";
    return false;
  }
  if (out.frame.id > (out.frame.extended ? 0x1FFFFFFFu : 0x7FFu)) return false;
  // A length code above 8 after eight bytes: "_9" to "_F".
  int code = 0;
  if (data.size() >= 2 && data[data.size() - 2] == '_') {
    code = HexDigit(data.back());
    if (code < 9) return false;
    data.remove_suffix(2);
  }
  if (!data.empty() && (data.front() == 'R' || data.front() == 'r')) {
    out.frame.remote = true;
    if (data.size() == 2 && data[1] >= '0' && data[1] <= '8') {
      out.frame.length = static_cast<std::uint8_t>(data[1] - '0');
    } else if (data.size() != 1) {
      return false;
    }
    // The code only fits a remote frame written as R8: R8_C gives length 12, while R_C and R4_C
    // are refused.
    if (code != 0 && out.frame.length != 8) return false;
    if (code != 0) out.frame.length = static_cast<std::uint8_t>(code);
    return true;
  }
  std::uint8_t length = 0;
  while (!data.empty()) {
    if (data.front() == '.') data.remove_prefix(1);  // cansend's byte separator
    // Refuses a ninth byte before it is stored, and also a lone digit or a trailing dot.
    if (data.size() < 2 || length == 8) return false;
    const int high = HexDigit(data[0]), low = HexDigit(data[1]);
    if (high < 0 || low < 0) return false;
    out.frame.data[length++] = static_cast<std::uint8_t>(high << 4 | low);
    data.remove_prefix(2);
  }
  if (code != 0 && length != 8) return false;
  // For 1122334455667788_C the suffix was cut off first, eight bytes were stored, and the length
  // becomes 12.
  out.frame.length = code != 0 ? static_cast<std::uint8_t>(code) : length;
  return true;
}

std::optional<FrameRecord> ParseCandumpLine(std::string_view line, const char*& skippedKind) {
  FrameRecord out;
  if (!ParseCandumpLine(line, out, skippedKind)) return std::nullopt;
  return out;
}

}  // namespace tarv

namespace tarv {
namespace {

class CandumpReader final : public LogReader {
 public:
  CandumpReader(std::FILE* file, std::size_t readBytes) : lines_(readBytes) { lines_.Attach(file); }
  bool Next(FrameRecord& frame) override {
    std::string_view line;
    const char* kind = nullptr;
    while (lines_.NextLine(line)) {
      if (ParseCandumpLine(line, frame, kind)) {
        ++counts_.frames;
        return true;
      }
      // The kind is never null here, since ParseCandumpLine sets it before it can return.
      ++counts_.skipped[kind];
    }
    if (lines_.Failed()) error_ = lines_.Error();
    return false;
  }

 private:
  CaptureFileReader lines_;
};

class CandumpWriter final : public LogWriter {
 public:
  CandumpWriter(std::unique_ptr<OutputFile> file, bool keepLengthCodes)
      : file_(std::move(file)), keepLengthCodes_(keepLengthCodes) {}
  void Write(const FrameRecord& frame) override {
    // With the suffix the code survives, so only frames written without it count.
    if (frame.frame.length > 8 && !keepLengthCodes_) ++codesAs8_;
    line_ = CandumpLine(frame, keepLengthCodes_);
    line_ += '\n';
    file_->Write(line_);
  }
  FileResult Close() override { return file_->Close(); }

 private:
  std::unique_ptr<OutputFile> file_;
  bool keepLengthCodes_;
  std::string line_;
};

}  // namespace

std::unique_ptr<LogReader> MakeCandumpReader(std::FILE* file, std::size_t readBytes) {
  return std::make_unique<CandumpReader>(file, readBytes);
}

std::unique_ptr<LogWriter> MakeCandumpWriter(std::unique_ptr<OutputFile> file,
                                             bool keepLengthCodes) {
  return std::make_unique<CandumpWriter>(std::move(file), keepLengthCodes);
}

}  // namespace tarv
