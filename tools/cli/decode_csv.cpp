/*
 * Builds the pieces of a CSV line straight into memory the caller has made large enough.
 * SignalTexts prepares the repeated fields once per message, and PutSignal joins them with a
 * frame's value in a CsvOut buffer. The functions that take a position return the end of what they
 * wrote, so calls can be chained; none of them checks for space.
 */
#include "decode_csv.h"

#include <algorithm>

#include "dbc/value_text.h"

namespace tarv::cli {

std::string CsvField(std::string_view text) {
  // Sized for the worst case, every character a doubled quote plus the two outer ones, then cut to
  // what was written: a"b has 3 characters, gets 8 and uses 6.
  std::string field(2 * text.size() + 2, '\0');
  field.resize(static_cast<std::size_t>(PutCsvField(field.data(), text) - field.data()));
  return field;
}

char* PutCsvField(char* at, std::string_view text) {
  const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  if (std::none_of(text.begin(), text.end(), special)) {
    return std::copy(text.begin(), text.end(), at);
  }
  *at++ = '"';
  for (const char c : text) {
    if (c == '"') *at++ = '"';
    *at++ = c;
  }
  *at++ = '"';
  return at;
}

bool CsvOut::Flush() {
  // A short write sets failed_ for good. The buffer is emptied even then, so later lines still
  // have room and the failure shows in the result.
  if (used_ != 0 && std::fwrite(buffer_.data(), 1, used_, stdout) != used_) failed_ = true;
  used_ = 0;
  return !failed_;
}

char* PutSeconds(char* at, std::int64_t ns) {
  const bool negative = ns < 0;
  // Negated as unsigned, because the lowest 64-bit value has no positive counterpart.
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  // Rounds the magnitude, so -1,500,000 ns gives 2 ms and "-0.002", while -499,999 ns gives 0 and
  // prints "0.000" without a sign.
  const std::uint64_t ms = magnitude / 1'000'000 + (magnitude % 1'000'000 >= 500'000 ? 1 : 0);
  if (negative && ms != 0) *at++ = '-';
  at = std::to_chars(at, at + 20, ms / 1000).ptr;
  const auto fraction = static_cast<unsigned>(ms % 1000);
  *at++ = '.';
  *at++ = static_cast<char>('0' + fraction / 100);
  *at++ = static_cast<char>('0' + fraction / 10 % 10);
  *at++ = static_cast<char>('0' + fraction % 10);
  return at;
}

char* PutCanId(char* at, const CanFrame& frame) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const int digits = frame.extended ? 8 : 3;
  // Takes the highest digit first: a standard identifier 0x12 is shifted by 8, 4 and 0 and gives
  // "012".
  for (int i = 0; i < digits; ++i) *at++ = kHex[(frame.id >> (4 * (digits - 1 - i))) & 0xF];
  return at;
}

const PaddedText SignalTexts::kNone;

SignalTexts::SignalTexts(const MessageDecoder& message)
    : decoder_(&message), name_(CsvField(message.Message().name)) {
  // Value tables of small raw values, the usual kind, are looked up by index.
  constexpr std::int64_t kDense = 1024;
  for (const DbcSignal& s : message.Message().signalList) {
    Signal& t = signals_.emplace_back();
    t.head = PaddedText(CsvField(s.name) + ",");
    t.unit = PaddedText("," + CsvField(s.unit) + ",");
    // Such a signal is printed from its raw bits and not through a double, which would lose digits
    // above 2^53.
    t.asInteger =
        s.valueType == DbcSignal::ValueType::Integer && s.factor == 1.0 && s.offset == 0.0;
    t.isSigned = s.isSigned;
    for (const auto& [raw, text] : s.values) {
      if (raw >= 0 && raw < kDense) {
        // Gaps are filled with empty texts: a table of 0 and 5 makes six entries, of which 1 to 4
        // print nothing.
        if (t.dense.size() <= static_cast<std::size_t>(raw)) t.dense.resize(raw + 1);
        t.dense[static_cast<std::size_t>(raw)] = PaddedText(CsvField(text));
      } else {
        t.sparse.emplace_back(raw, PaddedText(CsvField(text)));  // the table's order: by raw
      }
    }
  }
}

const PaddedText& SignalTexts::Sparse(const Signal& t, std::int64_t raw) {
  const auto it =
      std::lower_bound(t.sparse.begin(), t.sparse.end(), raw,
                       [](const auto& entry, std::int64_t r) { return entry.first < r; });
  // lower_bound stops at the first entry not below raw, which may be a larger one, hence the
  // comparison.
  return it != t.sparse.end() && it->first == raw ? it->second : kNone;
}

// The caller must have made Room for Bytes(i, d.raw) first.
void SignalTexts::PutSignal(CsvOut& out, std::size_t i, const DecodedSignal& d) const {
  const Signal& t = signals_[i];
  out.PutPadded(t.head.data(), t.head.size());
  if (!t.asInteger) {
    // A scaled value is a decimal of the DBC's factor and offset: written from that decimal,
    // the double's shortest text without the cost of finding it from the double.
    char* at = out.At();
    std::int64_t digits = 0;
    int places = 0;
    char* end =
        decoder_->Decimal(i, d.raw, digits, places) ? ShortestDecimal(at, digits, places) : nullptr;
    if (end != nullptr) {
      out.Advance(static_cast<std::size_t>(end - at));
    } else {
      out.Number(d.value);
    }
  } else if (t.isSigned) {
    out.Number(d.raw);
  } else {
    // The same 64 bits read as unsigned: a raw of -1 prints as 18446744073709551615.
    out.Number(static_cast<std::uint64_t>(d.raw));
  }
  out.PutPadded(t.unit.data(), t.unit.size());
  const PaddedText& text = Text(i, d.raw);
  out.PutPadded(text.data(), text.size());
  out.Put('\n');
}

}  // namespace tarv::cli
