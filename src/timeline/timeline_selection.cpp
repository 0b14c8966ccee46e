/*
 * Keeps one bit per timeline row for the rows a line test picks, and finds positions among them
 * from running counts. Start sizes the bits for the rows readable at that moment and hands the
 * pieces to the scan, which has ReadPiece set bits on its threads. Finish then builds the count
 * per block that Nth and PositionAtOrAfter start from, so both return nothing until Done().
 * FindNextRow uses no bits: it reads forward to the first match.
 */
#include "timeline/timeline_selection.h"

#include <algorithm>
#include <bit>

#include "core/row_frame.h"
#include "files/capture_file.h"
#include "timeline/row_line.h"

namespace tarv {

TimelineSelection::Test TimelineSelection::ShownBy(const DisplayFilter& filter) {
  if (filter.PassesAll()) return [](std::string_view) { return true; };
  // The filter is captured by value, so the test goes on judging by these terms whatever becomes
  // of the caller's filter.
  return [filter, words = RowLineWords()](std::string_view line) {
    const std::optional<RowKey> quick = QuickKeyOfLine(line, words);
    // Without including terms a failing quick key settles nothing: the row may prove not to be a
    // frame, so it is split and judged by its full key.
    if (quick && !filter.Passes(*quick) && filter.HasIncludes()) {
      // The whole row could only differ by not being a frame, which no including term passes.
      return false;
    }
    return filter.Passes(KeyOfRow(SplitCaptureLine(line)));
  };
}

TimelineSelection::Test TimelineSelection::Matching(Column column, std::string content,
                                                    const DisplayFilter& filter) {
  const Test shown = ShownBy(filter);
  return [column, content = std::move(content), shown](std::string_view line) {
    return SplitCaptureLine(line)[static_cast<int>(column)] == content && shown(line);
  };
}

TimelineSelection::TimelineSelection(Timeline& timeline, Test test, int threads)
    : timeline_(timeline), test_(std::move(test)), scan_(timeline, threads) {}

TimelineSelection::~TimelineSelection() { Stop(); }

void TimelineSelection::Start() {
  // A scan under way writes into bits_, so it has to end before they are reassigned.
  Stop();
  std::vector<Timeline::PieceRange> pieces = timeline_.Pieces();
  covered_ = pieces.empty() ? 0 : pieces.back().firstRow + pieces.back().rows;
  // Rounded up to whole words: 65 rows take (65 + 63) / 64 = 2.
  bits_.assign(static_cast<std::size_t>((covered_ + 63) / 64), 0);
  scan_.Start(
      std::move(pieces), [this](const Timeline::PieceRange& piece) { return ReadPiece(piece); },
      [this](bool complete) { Finish(complete); });
}

bool TimelineSelection::ReadPiece(const Timeline::PieceRange& piece) {
  // Bits are gathered a word at a time; only a word a piece shares with its neighbour needs the
  // atomic or.
  std::uint64_t word = 0, wordIndex = piece.firstRow / 64;
  auto flush = [&] {
    if (word != 0) std::atomic_ref<std::uint64_t>(bits_[wordIndex]).fetch_or(word);
    word = 0;
  };
  const bool ok = scan_.Lines(piece, [&](std::uint64_t row, std::string_view line) {
    // Rows arrive in ascending order, so a word is complete once a row of another word comes.
    if (row / 64 != wordIndex) {
      flush();
      wordIndex = row / 64;
    }
    if (test_(line)) word |= std::uint64_t{1} << (row % 64);
  });
  // The last word has no following row to push it out; without this its picks would be lost.
  flush();
  return ok;
}

void TimelineSelection::Finish(bool complete) {
  const std::size_t blocks = (bits_.size() + kWordsPerBlock - 1) / kWordsPerBlock;
  // One entry more than there are blocks, for the total: 40 words make 3 blocks and 4 entries.
  blockStart_.assign(blocks + 1, 0);
  std::uint64_t count = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    blockStart_[b] = count;
    const std::size_t end = std::min(bits_.size(), (b + 1) * kWordsPerBlock);
    for (std::size_t w = b * kWordsPerBlock; w < end; ++w) count += std::popcount(bits_[w]);
  }
  blockStart_[blocks] = count;
  count_ = count;
  complete_ = complete;
}

std::optional<std::uint64_t> TimelineSelection::Nth(std::uint64_t n) const {
  if (!Done() || n >= count_) return std::nullopt;
  // The last block that starts at or before n.
  const auto it = std::upper_bound(blockStart_.begin(), blockStart_.end() - 1, n);
  // Since the first start is 0, `it` is past the beginning. With starts 0, 5, 5 and total 9, n = 5
  // gives block 2 rather than the empty block 1: word 32, with 0 left to skip.
  std::size_t word = static_cast<std::size_t>(it - blockStart_.begin() - 1) * kWordsPerBlock;
  std::uint64_t left = n - *(it - 1);
  for (; word < bits_.size(); ++word) {
    const std::uint64_t ones = static_cast<std::uint64_t>(std::popcount(bits_[word]));
    if (left < ones) break;
    left -= ones;
  }
  if (word >= bits_.size()) return std::nullopt;
  std::uint64_t bits = bits_[word];
  for (; left > 0; --left) bits &= bits - 1;  // drop the lowest set bits before it
  // With 2 left and bits 10110, the loop leaves 10000, whose 4 trailing zeros give the row's place
  // in the word.
  return word * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
}

std::optional<std::uint64_t> TimelineSelection::PositionAtOrAfter(std::uint64_t row) const {
  if (!Done() || row >= covered_) return std::nullopt;
  const std::size_t word = static_cast<std::size_t>(row / 64);
  const std::size_t block = word / kWordsPerBlock;
  std::uint64_t position = blockStart_[block];
  for (std::size_t w = block * kWordsPerBlock; w < word; ++w) position += std::popcount(bits_[w]);
  // Picked rows before `row` in its own word.
  const std::uint64_t below = (std::uint64_t{1} << (row % 64)) - 1;
  // Row 130 is bit 2 of word 2, so the mask is 11 and counts rows 128 and 129. The number of picks
  // before `row` is also the position of the first pick at or after it.
  position += static_cast<std::uint64_t>(std::popcount(bits_[word] & below));
  if (position >= count_) return std::nullopt;
  return position;
}

std::optional<std::uint64_t> FindNextRow(Timeline& timeline, std::uint64_t from,
                                         const TimelineSelection::Test& test,
                                         const std::atomic<bool>& stop) {
  std::optional<std::uint64_t> found;
  timeline.ScanLines(from, timeline.RowCount(), stop,
                     [&](std::uint64_t row, std::string_view line) {
                       if (test(line)) found = row;
                       // Returning false ends the read at the first match, so a later row cannot
                       // replace it.
                       return !found;
                     });
  return found;
}

}  // namespace tarv
