/*
 * Turns the filter text into two lists of masked range terms, one including and one excluding, and
 * tests row keys against them. Parse cuts the text at commas and hands each trimmed term to
 * ParseTerm, which appends to one of the lists; Select then runs both lists over a batch of keys.
 * Identifier ranges and ID:MASK pairs end up in the same form (mask, lower bound, span), so one
 * comparison serves both. The first term that fails ends the parse with its reason and position,
 * and no filter is returned.
 */
#include "filter/display_filter.h"

#include <algorithm>

#include "core/text_rules.h"

namespace tarv {
namespace {

constexpr std::uint32_t kIdentifierMask = 0x1FFFFFFFu;
constexpr std::uint32_t kMaxStandard = 0x7FFu;
// An identifier term compares the identifier and its ID type; a remote frame of it passes too.
constexpr std::uint32_t kIdentifierTermMask = RowKey::kExtendedFlag | kIdentifierMask;

// A hex number of 1 to 8 digits; the reason it is not one otherwise.
std::optional<std::string> Hex(std::string_view digits, std::uint32_t& value) {
  if (digits.empty()) return "a hex number is missing";
  value = 0;
  for (const char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) return "\"" + std::string(1, c) + "\" is not a hex digit";
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  // Tested after the digits, so a wrong character is reported before an excess of length. More
  // than 8 digits shift the first ones out of `value`, which the caller drops with the error.
  if (digits.size() > 8) return "\"" + std::string(digits) + "\" has more than 8 hex digits";
  return std::nullopt;
}

struct Identifier {
  std::uint32_t id = 0;
  bool extended = false;
};

std::optional<std::string> ParseIdentifier(std::string_view digits, Identifier& out) {
  if (auto why = Hex(digits, out.id)) return why;
  if (out.id > kIdentifierMask) return "\"" + std::string(digits) + "\" is above 1FFFFFFF";
  // The written width counts, not just the value: "7FF" is standard, "800" is extended, and
  // "000007FF" is extended because of its 8 digits.
  out.extended = digits.size() == 8 || out.id > kMaxStandard;
  return std::nullopt;
}

}  // namespace

std::optional<DirectionChoice> DirectionChoiceNamed(std::string_view name) {
  if (name == "all") return DirectionChoice::All;
  if (name == "receive") return DirectionChoice::Receive;
  if (name == "send") return DirectionChoice::Send;
  return std::nullopt;
}

std::string FilterError::Message() const {
  return "Cannot read the filter term \"" + term + "\" at character " + std::to_string(position) +
         ": " + reason + ".";
}

std::optional<std::string> DisplayFilter::ParseTerm(std::string_view term, DisplayFilter& filter) {
  // Needs a term that is not empty, which Parse ensures. A lone "!" leaves empty digits, which Hex
  // reports as a missing number.
  const bool negated = term.front() == '!';
  if (negated) term.remove_prefix(1);
  const std::size_t maskAt = term.find_first_of(":~");
  if (maskAt != std::string_view::npos) {
    if (negated) return "\"!\" takes an identifier or a range; write ID~MASK to exclude by mask";
    const std::string_view idDigits = term.substr(0, maskAt);
    std::uint32_t id = 0, mask = 0;
    if (auto why = Hex(idDigits, id)) return why;
    if (auto why = Hex(term.substr(maskAt + 1), mask)) return why;
    // Only the 8 digits set the flag here, unlike in ParseIdentifier: "800:7FF" gets none.
    if (idDigits.size() == 8) id |= RowKey::kExtendedFlag;
    // The bits of ID outside the mask are dropped, and span 0 makes the test an equality.
    // "123:7F0" gives lo 120, which 12F matches as well.
    const Term t{mask, id & mask, 0};
    (term[maskAt] == ':' ? filter.includes_ : filter.excludes_).push_back(t);
    return std::nullopt;
  }
  const std::size_t dash = term.find('-');
  Identifier lo, hi;
  if (auto why = ParseIdentifier(term.substr(0, dash), lo)) return why;
  // A single identifier is a range of one, with span 0.
  hi = lo;
  if (dash != std::string_view::npos) {
    if (auto why = ParseIdentifier(term.substr(dash + 1), hi)) return why;
    if (hi.id < lo.id) return "the range ends below its start";
  }
  // One extended bound makes the whole range extended: "100-800" covers the extended identifiers
  // 100 to 800 and not the standard 100. The flag goes into `lo` because kIdentifierTermMask keeps
  // it in the compared value.
  const std::uint32_t type = lo.extended || hi.extended ? RowKey::kExtendedFlag : 0;
  (negated ? filter.excludes_ : filter.includes_)
      .push_back(Term{kIdentifierTermMask, lo.id | type, hi.id - lo.id});
  return std::nullopt;
}

void DisplayFilter::Select(const RowKey* keys, std::size_t count, std::uint8_t* shown) const {
  std::uint32_t values[kSelectBatch], included[kSelectBatch], excluded[kSelectBatch];
  // The arrays below hold one batch, so keys past kSelectBatch would get no verdict.
  count = std::min(count, kSelectBatch);
  for (std::size_t i = 0; i < count; ++i) values[i] = keys[i].value;
  std::fill_n(included, count, includes_.empty() ? 1u : 0u);
  std::fill_n(excluded, count, 0u);
  for (const Term& t : includes_) {
    // Unsigned subtraction tests both bounds at once: a value below lo wraps to a huge number.
    // With lo 100 and span F, 10F gives F and passes, while FF gives FFFFFFFF and fails.
    for (std::size_t i = 0; i < count; ++i) included[i] |= (values[i] & t.mask) - t.lo <= t.span;
  }
  for (const Term& t : excludes_) {
    for (std::size_t i = 0; i < count; ++i) excluded[i] |= (values[i] & t.mask) - t.lo <= t.span;
  }
  const bool anyDirection = direction_ == DirectionChoice::All;
  const tarv::Direction wanted =
      direction_ == DirectionChoice::Send ? tarv::Direction::Send : tarv::Direction::Receive;
  const bool noFrameShown = includes_.empty();
  for (std::size_t i = 0; i < count; ++i) {
    const RowKey& k = keys[i];
    const bool direction = anyDirection || (k.directionKnown && k.direction == wanted);
    const bool frame = k.frame ? included[i] && !excluded[i] : noFrameShown;
    shown[i] = direction && frame;
  }
}

std::optional<DisplayFilter> DisplayFilter::Parse(std::string_view text, DirectionChoice direction,
                                                  FilterError& error) {
  DisplayFilter filter;
  filter.direction_ = direction;
  filter.text_ = text;
  std::size_t at = 0;
  const bool blank =
      text.find_first_not_of(" \t") == std::string_view::npos;  // the empty text passes all
  // `<=` gives a trailing comma its empty term: after "123," `at` equals the size, and one more
  // round reports the missing term. Without that comma `at` ends one past the size.
  while (!blank && at <= text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string_view::npos) end = text.size();
    std::size_t first = at, last = end;
    while (first < last && IsFieldBlank(text[first])) ++first;
    while (last > first && IsFieldBlank(text[last - 1])) --last;
    const std::string_view term = text.substr(first, last - first);
    std::optional<std::string> why =
        term.empty() ? std::optional<std::string>("a term is missing next to a comma")
                     : ParseTerm(term, filter);
    if (why) {
      error = {std::string(term), first + 1, std::move(*why)};
      return std::nullopt;
    }
    at = end + 1;
  }
  return filter;
}

}  // namespace tarv
