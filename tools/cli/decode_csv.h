// The CSV lines of decode, put together by hand: decode writes millions of them, and printf's
// format parsing and a string's growth checks on every field cost more than the decoding.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/can_frame.h"
#include "dbc/signal_decoder.h"

namespace tarv::cli {

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);
// The same written at `at`: at most 2 x text.size() + 2 characters. Gives the end.
char* PutCsvField(char* at, std::string_view text);

// Lines gathered in a buffer of their own and written to stdout a megabyte at a time.
class CsvOut {
 public:
  CsvOut() : buffer_(kBytes) {}
  ~CsvOut() { Flush(); }
  CsvOut(const CsvOut&) = delete;
  CsvOut& operator=(const CsvOut&) = delete;

  // Room for `bytes` more: what the next line can take at most.
  void Room(std::size_t bytes) {
    if (buffer_.size() - used_ >= bytes) return;
    Flush();
    if (buffer_.size() < bytes) buffer_.resize(bytes);  // a line longer than the buffer
  }
  void Put(std::string_view text) {
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Put(char c) { buffer_[used_++] = c; }
  // `text` of `n` bytes that can be read kPadding bytes past them, copied in blocks: no call
  // to memcpy for each short field of a line. Room must count kPadding more for each.
  void PutPadded(const char* text, std::size_t n) {
    char* at = buffer_.data() + used_;
    for (std::size_t k = 0; k < n; k += kPadding) std::memcpy(at + k, text + k, kPadding);
    used_ += n;
  }
  template <typename T>
  void Number(T value) {  // at most 24 characters: any integer of 64 bits, any double
    char* at = buffer_.data() + used_;
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kNumberBytes, value).ptr - at);
  }
  bool Flush();
  // Where the next characters go, and how many were put there.
  char* At() { return buffer_.data() + used_; }
  void Advance(std::size_t n) { used_ += n; }

  static constexpr std::size_t kNumberBytes = 32, kPadding = 16;

 private:
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Seconds to the millisecond, rounded half away from zero: "12.345", "-0.500"; at most 25
// characters. Gives the end of what it wrote.
char* PutSeconds(char* at, std::int64_t ns);
// As candump writes it: 8 hex digits for an extended identifier, 3 for a standard one.
char* PutCanId(char* at, const CanFrame& frame);

// A text with CsvOut::kPadding readable bytes after it.
class PaddedText {
 public:
  PaddedText() : bytes_(CsvOut::kPadding, '\0') {}
  explicit PaddedText(std::string text) : bytes_(std::move(text)), size_(bytes_.size()) {
    bytes_.append(CsvOut::kPadding, '\0');
  }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return size_; }

 private:
  std::string bytes_;
  std::size_t size_ = 0;
};

// What the lines of one message's signals repeat, made once when the DBC loads: its name,
// each signal's "name," and ",unit," and its value table's texts, as CSV fields.
class SignalTexts {
 public:
  explicit SignalTexts(const MessageDecoder& message);
  const std::string& Name() const { return name_; }
  // The most signal `i`'s part of a line takes with the text of `raw`.
  std::size_t Bytes(std::size_t i, std::int64_t raw) const {
    return signals_[i].head.size() + signals_[i].unit.size() + Text(i, raw).size() +
           CsvOut::kNumberBytes + 4 * CsvOut::kPadding;
  }
  // Puts signal `i`'s line from its name on: its value exactly (an integer signal taken as it
  // is with every digit of its 64 bits, any other value as the shortest text that reads back
  // as the same double), its unit and its value table's text.
  void PutSignal(CsvOut& out, std::size_t i, const DecodedSignal& d) const;

 private:
  const PaddedText& Text(std::size_t i, std::int64_t raw) const {
    const Signal& t = signals_[i];
    if (raw >= 0 && static_cast<std::uint64_t>(raw) < t.dense.size()) {
      return t.dense[static_cast<std::size_t>(raw)];
    }
    return t.sparse.empty() ? kNone : Sparse(t, raw);
  }
  struct Signal {
    PaddedText head, unit;  // "name," and ",unit,"
    bool asInteger = false, isSigned = false;
    std::vector<PaddedText> dense;  // texts of raw values 0 to dense.size() - 1
    std::vector<std::pair<std::int64_t, PaddedText>> sparse;  // the rest, by raw value
  };
  static const PaddedText& Sparse(const Signal& t, std::int64_t raw);
  static const PaddedText kNone;

  const MessageDecoder* decoder_;
  std::string name_;
  std::vector<Signal> signals_;
};

}  // namespace tarv::cli
