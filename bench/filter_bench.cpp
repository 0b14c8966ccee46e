// Display filter figures: filter_1m_ms (the shown rows of 1,000,000 rows built anew for a
// 10-term filter) and filter_append_ns_per_row (the shown rows extended as rows arrive, 64 at
// a time as a capture's refreshes bring them).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "filter/filtered_rows.h"

namespace {

using namespace tarv;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 1'000'000;
constexpr const char* kTenTerms =
    "100-1FF, 7E0-7EF, 18FF0000:1FFFF00, 123, 456, 18DAF100:1FFFFF00, !150, !7E5, "
    "0CF00400~1FFFF00, 600-6FF";

// Standard and extended identifiers at random, a few remote frames, both directions.
void Fill(RowSequence& rows, std::size_t count) {
  std::mt19937 rng(7);
  for (std::size_t i = rows.size(); i < count; ++i) {
    const std::uint32_t r = rng();
    const bool extended = r & 1;
    const CanFrame frame{
        extended ? (r >> 3) & 0x1FFFFFFF : (r >> 3) & 0x7FF, extended, (r & 0x70) == 0x70, 8, {}};
    rows.AppendFrame(static_cast<std::uint32_t>(i), r & 2 ? Direction::Send : Direction::Receive,
                     TimeStamp::Interval(i), frame);
  }
}

DisplayFilter TenTerms() {
  FilterError error;
  return *DisplayFilter::Parse(kTenTerms, DirectionChoice::All, error);
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
  RowSequence rows;
  Fill(rows, kRows);
  FilteredRows shown;
  double best = 1e9;
  for (int trial = 0; trial < 7; ++trial) {
    shown.SetFilter(TenTerms());
    const auto start = Clock::now();
    shown.Update(rows, 1);
    best = std::min(best, Milliseconds(Clock::now() - start));
  }
  std::fprintf(stderr, "filter: %zu of %zu rows shown\n", shown.size(), rows.size());
  std::printf("filter_1m_ms %.2f ms\n", best);

  // Rows arrive 64 at a time; only the extending is timed.
  constexpr std::size_t kBatch = 64;
  double bestPerRow = 1e9;
  for (int trial = 0; trial < 5; ++trial) {
    RowSequence growing;
    FilteredRows following;
    following.SetFilter(TenTerms());
    Clock::duration spent{};
    for (std::size_t n = kBatch; n <= kRows; n += kBatch) {
      Fill(growing, n);
      const auto start = Clock::now();
      following.Update(growing, 1);
      spent += Clock::now() - start;
    }
    bestPerRow = std::min(bestPerRow, Milliseconds(spent) * 1e6 / static_cast<double>(kRows));
  }
  std::printf("filter_append_ns_per_row %.2f ns\n", bestPerRow);
  return 0;
}
