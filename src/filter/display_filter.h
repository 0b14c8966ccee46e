// Display filters: which rows the table shows, by identifier and direction. Every row is still
// recorded, backed up and saved; a filter only chooses what is shown.
//
// The text is a comma-separated list of terms in hex, case-insensitive, blanks around terms
// ignored; the empty text passes everything:
//   ID        that identifier (extended when written with 8 digits or above 7FF)
//   LO-HI     identifiers LO to HI inclusive (extended when either bound is)
//   ID:MASK   candump's filter: (value & MASK) == (ID & MASK), where a frame's value is its
//             identifier plus 80000000 when extended and 40000000 when remote, and ID gets
//             80000000 when written with 8 digits
//   ID~MASK   excludes what ID:MASK passes
//   !ID       excludes that identifier; !LO-HI those identifiers
// A row is shown when (no term includes, or one including term passes it) and no excluding
// term matches it, and its direction is the one chosen. A row that is not a frame matches no
// term.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/row_sequence.h"

namespace tarv {

enum class DirectionChoice : std::uint8_t { All, Receive, Send };

// "all", "receive" or "send"; nothing for any other text.
std::optional<DirectionChoice> DirectionChoiceNamed(std::string_view name);

struct FilterError {
  std::string term;
  std::size_t position = 0;  // of the term's first character in the text, from 1
  std::string reason;
  // The message for the user: which term, where, and why.
  std::string Message() const;
};

class DisplayFilter {
 public:
  // Passes every row.
  DisplayFilter() = default;
  // The filter of `text`, or the first term that does not parse.
  static std::optional<DisplayFilter> Parse(std::string_view text, DirectionChoice direction,
                                            FilterError& error);

  bool Passes(const RowKey& key) const {
    if (direction_ != DirectionChoice::All &&
        (!key.directionKnown ||
         key.direction !=
             (direction_ == DirectionChoice::Send ? Direction::Send : Direction::Receive))) {
      return false;
    }
    if (!key.frame) return includes_.empty();
    return (includes_.empty() || AnyMatches(includes_, key.value)) &&
           !AnyMatches(excludes_, key.value);
  }
  // Passes() of keys[0 .. count) into shown[i] (0 or 1), a term at a time over all the keys,
  // which the compiler makes vector code of. At most kSelectBatch keys.
  static constexpr std::size_t kSelectBatch = 1024;
  void Select(const RowKey* keys, std::size_t count, std::uint8_t* shown) const;
  // Passes every row: the shown rows are all the rows.
  // Some term includes: a row that is not a frame is then never shown.
  bool HasIncludes() const { return !includes_.empty(); }
  bool PassesAll() const {
    return includes_.empty() && excludes_.empty() && direction_ == DirectionChoice::All;
  }
  // The text as the user wrote it.
  const std::string& Text() const { return text_; }
  DirectionChoice Direction() const { return direction_; }
  bool operator==(const DisplayFilter& other) const {
    return text_ == other.text_ && direction_ == other.direction_;
  }

 private:
  // Matches a value when lo <= (value & mask) <= lo + span.
  struct Term {
    std::uint32_t mask, lo, span;
  };
  static bool AnyMatches(const std::vector<Term>& terms, std::uint32_t value) {
    // Every term, without a branch per term: which terms match is a guess no predictor wins.
    bool any = false;
    for (const Term& t : terms) any |= (value & t.mask) - t.lo <= t.span;
    return any;
  }
  static std::optional<std::string> ParseTerm(std::string_view term, DisplayFilter& filter);

  std::vector<Term> includes_, excludes_;
  DirectionChoice direction_ = DirectionChoice::All;
  std::string text_;
};

}  // namespace tarv
