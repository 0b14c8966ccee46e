/*
 * Searches the monitor log for rows whose column text equals the wanted content, and stores the
 * matches. RunSearch fixes the row count and generation at the start, then alternates between
 * comparing a stretch under the log's lock and handing over copies with the lock released.
 * SearchWorker runs this on a thread and reports the end through a callback. FoundRows keeps the
 * handed-over sequences as chunks and maps one running index onto them.
 */
#include "find/find_engine.h"

#include <algorithm>

namespace tarv {

std::optional<Column> FindSettings::SearchColumn() const {
  if (byCanId) return Column::CanId;
  if (byFormat) return Column::Format;
  if (byIdType) return Column::IdType;
  if (byData) return Column::Data;
  return std::nullopt;
}

SearchEnd RunSearch(MonitorLog& log, const SearchRequest& request, const std::atomic<bool>& stop,
                    const std::function<void(const RowSequence&)>& found) {
  // Rows are compared a stretch at a time under the lock: recording waits at most for one
  // stretch, and a million rows take a few hundredths of a second.
  constexpr std::uint32_t kStretch = 256;
  std::uint64_t generation = 0;
  std::uint32_t rows = 0;
  {
    MonitorLog::Locked locked = log.Lock();
    generation = locked.Generation();
    rows = static_cast<std::uint32_t>(locked.ActiveRows().size());
  }
  const bool next = request.method == FindMethod::Next;
  std::uint32_t i = next ? request.startAt : 0;
  RowSequence matches;
  ColumnBuffer buffer;
  const bool filtered = !request.shown.PassesAll();
  RowKey key;
  while (i < rows) {
    bool gone = false;
    {
      MonitorLog::Locked locked = log.Lock();
      const RowSequence& sequence = locked.ActiveRows();
      // Read under the same lock as the rows: once the generation differs, the indexes up to
      // `rows` may no longer exist, so this stretch is skipped.
      gone = locked.Generation() != generation;
      for (const std::uint32_t end = std::min(rows, i + kStretch); !gone && i < end; ++i) {
        if (stop.load(std::memory_order_relaxed)) break;
        if (filtered) {
          sequence.Keys(i, i + 1, &key);
          if (!request.shown.Passes(key)) continue;
        }
        if (sequence.Text(i, request.column, buffer) == request.content) {
          matches.AppendCopy(sequence, i);
          if (next) {
            // The break skips the loop's own increment, so `i` is moved past the match here: a
            // match at row 7 returns 8 as the next start.
            ++i;
            break;
          }
        }
      }
    }
    const bool foundNext = next && !matches.empty();
    // Comes before the checks for a stop and a lost sequence, so matches already copied from this
    // stretch are still delivered.
    if (!matches.empty()) found(matches);
    matches.Empty();
    if (foundNext) return {false, i};
    if (gone)
      return {false, std::nullopt, true};  // the sequence left the table: nothing more to see
    if (stop.load(std::memory_order_relaxed)) return {true, std::nullopt};
  }
  return {false, std::nullopt};
}

SearchEnd RunSearch(MonitorLog& log, const SearchRequest& request, const std::atomic<bool>& stop,
                    const std::function<void(FrameRow)>& found) {
  // The lambda takes a sequence, so this calls the overload above, not itself.
  return RunSearch(log, request, stop, [&found](const RowSequence& matches) {
    for (std::size_t i = 0; i < matches.size(); ++i) found(matches.Row(i));
  });
}

void FoundRows::Append(RowSequence&& rows) {
  if (rows.empty()) return;
  // Chunks of 3 and 2 rows get the starts 0 and 3. Empty ones are left out, so the starts strictly
  // rise.
  starts_.push_back(size_);
  size_ += rows.size();
  chunks_.push_back(std::move(rows));
}

void FoundRows::Clear() {
  chunks_.clear();
  starts_.clear();
  size_ = 0;
}

std::pair<const RowSequence*, std::size_t> FoundRows::Locate(std::size_t index) const {
  // Finds the first chunk starting after `index`; the one before it holds the row. With starts 0
  // and 3, index 4 gives chunk 1, row 1. `index` must be below size().
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
  const auto chunk = static_cast<std::size_t>(after - starts_.begin()) - 1;
  return {&chunks_[chunk], index - starts_[chunk]};
}

std::string_view FoundRows::Text(std::size_t index, Column column, ColumnBuffer& buffer) const {
  const auto [rows, at] = Locate(index);
  return rows->Text(at, column, buffer);
}

RowKey FoundRows::Key(std::size_t index) const {
  const auto [rows, at] = Locate(index);
  RowKey key;
  rows->Keys(at, at + 1, &key);
  return key;
}

FrameRow FoundRows::Row(std::size_t index) const {
  const auto [rows, at] = Locate(index);
  return rows->Row(at);
}

void SearchWorker::Start(MonitorLog& log, SearchRequest request,
                         std::function<void(const RowSequence&)> found,
                         std::function<void(SearchEnd)> ended) {
  // The old worker must be joined before stop_ is cleared, or it could miss the request and search
  // on.
  Stop();
  stop_.store(false);
  running_.store(true);
  thread_ = std::jthread([this, &log, request = std::move(request), found = std::move(found),
                          ended = std::move(ended)] {
    const SearchEnd end = RunSearch(log, request, stop_, found);
    // Cleared before the callback, so that `ended` already sees Running() as false.
    running_.store(false);
    ended(end);
  });
}

void SearchWorker::Stop() {
  stop_.store(true);
  // Not to be called from `found` or `ended`: they run on the thread that is joined here.
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarv
