/*
 * Indexes the rows of several capture files as one run of numbered rows and reads them back by row
 * or by time. AddFile cuts a file into pieces at line ends, workers in Run index them one at a
 * time, and Publish makes the pieces finished in order readable. FindRow maps a row to its piece
 * and LoadBlock reads the block around it through a cache, while ScanLines reads straight from the
 * files. Piece results and row numbering are shared under mutex_, the cache under cacheMutex_;
 * disk reads hold neither.
 */
#include "timeline/timeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/row_stamp.h"
#include "files/capture_file.h"
#include "resources/string_table.h"
#include "timeline/id_counter.h"
#include "timeline/line_reader.h"
#include "timeline/row_line.h"

namespace tarv {

namespace {

constexpr std::size_t kIndexChunk = std::size_t{1} << 20;
constexpr std::size_t kBlockChunk = std::size_t{256} << 10;

}  // namespace

// Gives nanoseconds on one of two scales, told apart by the flag: calendar time for detailed
// stamps, time from a zero point for the others. Values of different kinds must not be compared.
std::optional<Timeline::Time> Timeline::TimeOfStamp(std::string_view text) {
  const std::optional<TimeStamp> stamp = ParseRowStamp(text);
  if (!stamp) return std::nullopt;
  switch (stamp->kind) {
    case TimeStamp::Kind::Reference: return Time{0, false};
    case TimeStamp::Kind::Interval:
      // An elapsedMs of 1500 with a subMsNs of 250 gives 1,500,000,250.
      return Time{static_cast<std::int64_t>(stamp->elapsedMs) * 1'000'000 + stamp->subMsNs, false};
    case TimeStamp::Kind::Detailed: break;
  }
  return Time{CalendarMs(stamp->local) * 1'000'000, true};
}

// Owns the descriptor, so the early returns of AddFile close it too.
struct Timeline::File {
  std::string path;
  int fd = -1;
  std::uint64_t size = 0;
  // A file's pieces lie next to each other in pieces_.
  std::size_t firstPiece = 0, pieces = 0;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

struct Timeline::Piece {
  std::size_t file = 0;
  std::uint64_t begin = 0, end = 0;  // bytes of whole lines
  // Filled by the thread that indexes the piece, read by others under the timeline's mutex.
  std::vector<std::uint64_t> blockOffsets;
  // One entry for each of blockOffsets, empty where the block's first row has no stamp that
  // parses.
  std::vector<std::optional<Time>> blockTimes;
  std::uint64_t rows = 0;
  std::uint64_t firstRow = 0;  // once every piece before it is indexed
  // Neither is set while the piece waits, `taken` alone while a worker reads it, both once its
  // results are final.
  bool taken = false, done = false;
  std::string error;
  IdCounter ids;
  std::uint64_t sent = 0;
  std::atomic<std::uint64_t> bytesDone{0};
};

struct Timeline::Block {
  std::string bytes;                  // the lines, each cut at kMaxLineBytes
  std::vector<std::uint32_t> starts;  // of each line in `bytes`, and the end
  std::uint64_t firstRow = 0;
  // Counts capacity, the memory really held, since the cache's limit is checked against this.
  std::size_t Size() const { return bytes.capacity() + starts.capacity() * 4 + sizeof(Block); }
};

Timeline::Timeline() : Timeline(Options{}) {}
Timeline::Timeline(Options options) : options_(options) {}

Timeline::~Timeline() { Stop(); }

// Reads the header and finds the piece bounds before it takes the lock, so a refused file leaves
// the timeline unchanged and a slow disk holds up no reader.
bool Timeline::AddFile(const std::string& path, std::string& error) {
  auto file = std::make_unique<File>();
  file->path = path;
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (file->fd < 0 || ::fstat(file->fd, &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  file->size = static_cast<std::uint64_t>(info.st_size);
  // Lines 1 and 2 are the identification and the titles; the rows start after them.
  std::vector<char> buffer;
  std::string lines[2];
  // Stays at the file's end when no row follows the titles, which gives one piece of no bytes.
  std::uint64_t rowsStart = file->size;
  int seen = 0;
  const LineReadResult read =
      ForEachLine(file->fd, 0, std::min<std::uint64_t>(file->size, 1 << 16), kMaxLineBytes, buffer,
                  1 << 16, [&](std::string_view line, std::uint64_t offset) {
                    if (seen == 2) {
                      rowsStart = offset;
                      return false;
                    }
                    lines[seen++] = std::string(line);
                    return true;
                  });
  // A file that merely ended early passes here; the header check below decides about it.
  if (!read.ok && read.error != 0) {
    error = std::strerror(read.error);
    return false;
  }
  if (seen < 2 || !IsCaptureHeader(lines[0], lines[1])) {
    error =
        "not a capture file (Open Timeline reads capture files; tarv-cli convert makes one "
        "of another log)";
    return false;
  }
  // Pieces end at a line end: each boundary moves to just after the next LF.
  std::vector<std::uint64_t> bounds{rowsStart};
  for (std::uint64_t at = rowsStart + options_.pieceBytes; at < file->size;
       at += options_.pieceBytes) {
    if (at <= bounds.back()) continue;
    std::optional<std::uint64_t> next;
    // Starting one byte early keeps a boundary that already is a line start. For `at` 1100, an LF
    // at 1099 makes an empty first line and the next one starts at 1100; otherwise the boundary
    // moves to the line after the one 1100 falls in.
    ForEachLine(file->fd, at - 1, file->size, kMaxLineBytes, buffer, 1 << 16,
                [&](std::string_view, std::uint64_t offset) {
                  if (offset == at - 1) return true;  // the rest of the line `at` falls in
                  next = offset;
                  return false;
                });
    // No line starts after `at`, so the rest of the file belongs to the last piece.
    if (!next) break;
    bounds.push_back(*next);
    at = *next;
  }
  bounds.push_back(file->size);
  std::lock_guard lock(mutex_);
  file->firstPiece = pieces_.size();
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    // The first piece is kept even when empty, so each file has at least one and Files() can give
    // it a first row.
    if (bounds[i] == bounds[i + 1] && i > 0) continue;
    auto piece = std::make_unique<Piece>();
    piece->file = files_.size();
    piece->begin = bounds[i];
    piece->end = bounds[i + 1];
    pieces_.push_back(std::move(piece));
    ++file->pieces;
  }
  files_.push_back(std::move(file));
  return true;
}

void Timeline::Start() {
  std::lock_guard lock(mutex_);
  stop_ = false;
  const int wanted = std::max(1, options_.threads);
  // Workers lower running_ under mutex_ as their last step, so at 0 none of them still needs the
  // lock held here and the join cannot deadlock.
  for (std::thread& t : threads_) {
    if (t.joinable() && running_ == 0) t.join();
  }
  // Workers still running pick up added pieces themselves, as Run looks at pieces_ afresh each
  // time round.
  if (running_ > 0) {
    changed_.notify_all();
    return;
  }
  threads_.clear();
  running_ = wanted;
  for (int i = 0; i < wanted; ++i) threads_.emplace_back([this] { Run(); });
}

// Workers see stop_ before they take a piece and at each block start. mutex_ must not be held
// here: they need it to leave.
void Timeline::Stop() {
  stop_ = true;
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

// Like Stop but without asking for one: returns once the workers have run out of pieces.
void Timeline::WaitIndexed() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void Timeline::Run() {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      while (nextPiece_ < pieces_.size() && pieces_[nextPiece_]->taken) ++nextPiece_;
      // The count drops under the same lock as the test for work, so Start never counts on a
      // worker that has already decided to leave.
      if (stop_ || nextPiece_ >= pieces_.size()) {
        --running_;
        changed_.notify_all();
        return;
      }
      index = nextPiece_++;
      pieces_[index]->taken = true;
    }
    IndexPiece(index);
  }
}

// Identifiers and sent rows are counted in locals and moved into the piece at the end, so the lock
// is taken once a block rather than once a line.
void Timeline::IndexPiece(std::size_t index) {
  Piece& piece = *pieces_[index];
  const File& file = *files_[piece.file];
  std::vector<char> buffer;
  const RowLineWords words;
  IdCounter ids;
  std::uint64_t sent = 0;
  std::uint64_t rows = 0;
  std::uint64_t sinceProgress = 0;
  const LineReadResult read =
      ForEachLine(file.fd, piece.begin, piece.end, kMaxLineBytes, buffer, kIndexChunk,
                  [&](std::string_view line, std::uint64_t offset) {
                    // The first line of each block records where the block starts and its time;
                    // the lines after it are only counted, which keeps the index small.
                    if (rows % kBlockRows == 0) {
                      if (stop_.load(std::memory_order_relaxed)) return false;
                      const std::optional<Time> time = TimeOfStamp(SplitCaptureLine(line)[2]);
                      std::lock_guard lock(mutex_);
                      piece.blockOffsets.push_back(offset);
                      piece.blockTimes.push_back(time);
                      piece.rows = rows;
                      piece.bytesDone.store(offset - piece.begin, std::memory_order_relaxed);
                      // Publishes at the 1st, 17th, 33rd block and so on, so rows show up early
                      // without the sums being redone for every block.
                      if (++sinceProgress % 16 == 1) Publish();
                    }
                    ++rows;
                    // A line that is no frame still counts as a row, or row numbers would no
                    // longer match the file's lines.
                    if (const std::optional<std::uint32_t> key = KeyValueOfLine(line, words))
                      ids.Add(*key);
                    sent += words.send.At(line) ? 1 : 0;
                    return true;
                  });
  std::lock_guard lock(mutex_);
  if (!read.ok) {
    piece.error = read.error != 0 ? std::strerror(read.error) : "the file got shorter";
  }
  const bool complete = read.ok && !stop_.load();
  // A failed read also ends the piece, with the rows read so far and its error. Left undone, it
  // would keep all later pieces from ever becoming readable.
  if (complete || !piece.error.empty()) {
    piece.rows = rows;
    piece.ids = std::move(ids);
    piece.sent = sent;
    // Set to the full length even after an error, so the progress can reach its total.
    piece.bytesDone = piece.end - piece.begin;
    piece.done = true;
  } else {
    // Stopped: what was read stays readable up to the last whole block, and the piece can be
    // taken again from its start.
    piece.blockOffsets.clear();
    piece.blockTimes.clear();
    piece.rows = 0;
    piece.taken = false;
    piece.bytesDone = 0;
    // Moves the search back to this piece, since workers have gone past it. Run skips the pieces
    // after it that are already taken.
    nextPiece_ = std::min(nextPiece_, index);
  }
  Publish();
  changed_.notify_all();
}

void Timeline::Publish() {
  // Under mutex_. The pieces indexed in order without a gap, and the whole blocks of the next.
  while (readablePieces_ < pieces_.size() && pieces_[readablePieces_]->done) {
    Piece& piece = *pieces_[readablePieces_];
    // Row numbers run on across pieces and files: after a piece with first row 5000 and 3000 rows,
    // the next starts at 8000.
    piece.firstRow = readablePieces_ == 0 ? 0
                                          : pieces_[readablePieces_ - 1]->firstRow +
                                                pieces_[readablePieces_ - 1]->rows;
    ++readablePieces_;
  }
  std::uint64_t rows = 0;
  if (readablePieces_ > 0) {
    const Piece& last = *pieces_[readablePieces_ - 1];
    rows = last.firstRow + last.rows;
  }
  if (readablePieces_ < pieces_.size()) {
    Piece& next = *pieces_[readablePieces_];
    next.firstRow = rows;
    // The newest block is left out because its end is not known yet. With 8000 rows before it and
    // three block starts, two blocks are added to the 8000.
    if (next.taken && next.blockOffsets.size() > 1) {
      rows += static_cast<std::uint64_t>(next.blockOffsets.size() - 1) * kBlockRows;
    }
  }
  readableRows_.store(rows, std::memory_order_release);
}

// A timeline without pieces reports done with zero bytes.
TimelineProgress Timeline::Progress() const {
  std::lock_guard lock(mutex_);
  TimelineProgress progress;
  bool done = true;
  for (const auto& piece : pieces_) {
    progress.bytesTotal += piece->end - piece->begin;
    progress.bytesDone += piece->bytesDone.load(std::memory_order_relaxed);
    done = done && piece->done;
  }
  progress.rows = readableRows_.load();
  progress.done = done;
  return progress;
}

std::vector<TimelineFile> Timeline::Files() const {
  std::lock_guard lock(mutex_);
  std::vector<TimelineFile> out;
  for (const auto& file : files_) {
    TimelineFile f;
    f.path = file->path;
    f.indexed = true;
    for (std::size_t i = 0; i < file->pieces; ++i) {
      const Piece& piece = *pieces_[file->firstPiece + i];
      if (i == 0) f.firstRow = piece.firstRow;
      f.rows += piece.rows;
      // A finished piece behind an unfinished one has no final first row yet, so the file does not
      // count as indexed until all pieces before it are done too.
      f.indexed = f.indexed && piece.done && file->firstPiece + i < readablePieces_;
      if (!piece.error.empty() && f.error.empty()) f.error = piece.error;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Turns a timeline row into a piece and the row's place in it: row 5300 in a piece that starts at
// 5000 gives 300. False for a row not readable yet.
bool Timeline::FindRow(std::uint64_t row, std::size_t& piece, std::uint64_t& local) const {
  // Under no lock: takes mutex_ itself.
  std::lock_guard lock(mutex_);
  if (row >= readableRows_.load(std::memory_order_relaxed)) return false;
  // One more than the finished pieces, for the piece being indexed, whose whole blocks are
  // readable.
  const std::size_t candidates = std::min(readablePieces_ + 1, pieces_.size());
  // The last piece whose first row is at or before `row`, skipping pieces of no rows.
  std::size_t lo = 0, hi = candidates;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (pieces_[mid]->firstRow <= row) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // The row count of a piece under way lags behind its blocks, so only finished pieces may be
  // stepped over.
  while (lo < candidates && row >= pieces_[lo]->firstRow + pieces_[lo]->rows && pieces_[lo]->done) {
    ++lo;
  }
  if (lo >= candidates) return false;
  piece = lo;
  local = row - pieces_[lo]->firstRow;
  return true;
}

// Returns the block from the cache or the file, null when the block is unknown or the read fails.
// A failure is not cached, so a later call tries again.
std::shared_ptr<const Timeline::Block> Timeline::LoadBlock(std::size_t pieceIndex,
                                                           std::size_t block) {
  // The piece sits in the high half and the block in the low: piece 3, block 5 gives 0x300000005.
  const std::uint64_t key = static_cast<std::uint64_t>(pieceIndex) << 32 | block;
  {
    std::lock_guard lock(cacheMutex_);
    if (const auto it = cacheIndex_.find(key); it != cacheIndex_.end()) {
      // Moves the entry to the front as the latest used; splicing keeps the iterators in
      // cacheIndex_ valid.
      cache_.splice(cache_.begin(), cache_, it->second);
      return it->second->block;
    }
  }
  std::uint64_t begin = 0, end = 0, firstRow = 0;
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    const Piece& piece = *pieces_[pieceIndex];
    if (block >= piece.blockOffsets.size()) return nullptr;
    begin = piece.blockOffsets[block];
    // The last block known has no successor to bound it, so it runs to the piece's end; the line
    // limit in the read below stops it after kBlockRows.
    end = block + 1 < piece.blockOffsets.size() ? piece.blockOffsets[block + 1] : piece.end;
    firstRow = piece.firstRow + static_cast<std::uint64_t>(block) * kBlockRows;
    fd = files_[piece.file]->fd;
  }
  auto loaded = std::make_shared<Block>();
  loaded->firstRow = firstRow;
  loaded->bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, 1 << 20)));
  std::vector<char> buffer;
  const LineReadResult read =
      ForEachLine(fd, begin, end, kMaxLineBytes, buffer, kBlockChunk,
                  [&](std::string_view line, std::uint64_t) {
                    loaded->starts.push_back(static_cast<std::uint32_t>(loaded->bytes.size()));
                    loaded->bytes.append(line);
                    return loaded->starts.size() < kBlockRows;
                  });
  if (!read.ok) return nullptr;
  loaded->starts.push_back(static_cast<std::uint32_t>(loaded->bytes.size()));
  std::shared_ptr<const Block> shared = std::move(loaded);
  std::lock_guard lock(cacheMutex_);
  // Another thread may have loaded the same block while no lock was held. Its copy is used, so the
  // key is neither listed nor counted twice.
  if (const auto it = cacheIndex_.find(key); it != cacheIndex_.end()) return it->second->block;
  cache_.push_front({key, shared});
  cacheIndex_[key] = cache_.begin();
  cacheBytes_ += shared->Size();
  // The newest block stays even when it alone is over the limit. A dropped block lives on for as
  // long as a row shares it.
  while (cacheBytes_ > options_.cacheBytes && cache_.size() > 1) {
    cacheBytes_ -= cache_.back().block->Size();
    cacheIndex_.erase(cache_.back().key);
    cache_.pop_back();
  }
  return shared;
}

bool Timeline::Row(std::uint64_t row, TimelineRow& out) {
  std::size_t piece = 0;
  std::uint64_t local = 0;
  if (!FindRow(row, piece, local)) return false;
  const std::shared_ptr<const Block> block =
      LoadBlock(piece, static_cast<std::size_t>(local / kBlockRows));
  const std::size_t line = static_cast<std::size_t>(local % kBlockRows);
  if (!block || line + 1 >= block->starts.size()) return false;
  const std::string_view text(block->bytes.data() + block->starts[line],
                              block->starts[line + 1] - block->starts[line]);
  out.texts_ = SplitCaptureLine(text);
  // The number in the file is replaced by the timeline's, which runs on across files.
  out.texts_[0] = {out.number_, WriteUnsigned(out.number_, row)};
  // The texts point into the block, so the row holds it against eviction from the cache.
  out.block_ = block;
  return true;
}

std::vector<Timeline::BlockStart> Timeline::BlockStarts() const {
  std::lock_guard lock(mutex_);
  std::vector<BlockStart> starts;
  const std::size_t pieces = std::min(readablePieces_ + 1, pieces_.size());
  for (std::size_t i = 0; i < pieces; ++i) {
    const Piece& piece = *pieces_[i];
    if (i == readablePieces_ && !piece.taken) break;
    // A piece being indexed: its whole blocks only, as RowCount() counts them.
    const std::size_t blocks = i < readablePieces_ || piece.blockOffsets.empty()
                                   ? piece.blockTimes.size()
                                   : piece.blockTimes.size() - 1;
    for (std::size_t b = 0; b < blocks; ++b) {
      starts.push_back(
          {piece.firstRow + static_cast<std::uint64_t>(b) * kBlockRows, piece.blockTimes[b]});
    }
  }
  return starts;
}

// Finds the first row at or after `time` by a binary search over block starts, then row by row.
// This relies on stamps of one kind rising through the timeline. Nothing is returned only when no
// row is readable.
std::optional<std::uint64_t> Timeline::RowAtTime(Time time) {
  const std::uint64_t rows = RowCount();
  if (rows == 0) return std::nullopt;
  // The blocks whose first rows have stamps of the time's kind, in order.
  std::vector<BlockStart> starts;
  for (const BlockStart& start : BlockStarts()) {
    if (start.time && start.time->detailed == time.detailed) starts.push_back(start);
  }
  const auto atOrAfter = [&](const std::optional<Time>& t) {
    return t && t->detailed == time.detailed && t->ns >= time.ns;
  };
  // The first such block that starts at or after the time: the row is at its start or after the
  // start of the one before it.
  const auto next = std::partition_point(starts.begin(), starts.end(),
                                         [&](const BlockStart& s) { return !atOrAfter(s.time); });
  // With blocks that start at 0 s, 10 s and 20 s, a time of 12 s gives the 20 s block as `next`,
  // and the search runs from the 10 s block up to it.
  const std::uint64_t from = next == starts.begin() ? 0 : std::prev(next)->row;
  const std::uint64_t to = next != starts.end() ? next->row : rows;
  // Rows of the other kind between them are looked at too, up to a bound.
  const std::uint64_t last = std::min(to, from + std::uint64_t{64} * kBlockRows);
  TimelineRow candidate;
  for (std::uint64_t row = from; row < last; ++row) {
    if (!Row(row, candidate)) break;
    if (atOrAfter(TimeOfStamp(candidate.Text(Column::TimeStamp)))) return row;
  }
  // Nothing matched in the rows looked at: the answer is the next block's first row, or the last
  // row when no block starts that late.
  return next != starts.end() ? next->row : rows - 1;
}

// Covers finished pieces only, as a piece under way still has its counts in the worker. The sum
// can therefore be less than the readable rows.
std::unordered_map<std::uint32_t, std::uint64_t> Timeline::IdCounts() const {
  std::lock_guard lock(mutex_);
  IdCounter counts;
  for (std::size_t i = 0; i < readablePieces_; ++i) counts.AddAll(pieces_[i]->ids);
  return counts.ToMap();
}

std::uint64_t Timeline::SentRows() const {
  std::lock_guard lock(mutex_);
  std::uint64_t sent = 0;
  for (std::size_t i = 0; i < readablePieces_; ++i) sent += pieces_[i]->sent;
  return sent;
}

std::vector<Timeline::PieceRange> Timeline::Pieces() const {
  std::lock_guard lock(mutex_);
  std::vector<PieceRange> out;
  for (std::size_t i = 0; i < readablePieces_; ++i) {
    out.push_back({pieces_[i]->firstRow, pieces_[i]->rows});
  }
  const std::uint64_t readable = readableRows_.load();
  const std::uint64_t done = out.empty() ? 0 : out.back().firstRow + out.back().rows;
  // The whole blocks of the piece under way form a last range: with 8000 rows finished and 9000
  // readable it is {8000, 1000}.
  if (readable > done) out.push_back({done, readable - done});
  return out;
}

bool Timeline::Scan(std::uint64_t first, std::uint64_t last, const std::atomic<bool>& stop,
                    const Visit& visit) {
  // One buffer serves all rows, so the number text given to `visit` holds only until that call
  // returns.
  char number[24];
  return ScanLines(first, last, stop, [&](std::uint64_t row, std::string_view line) {
    RowTexts texts = SplitCaptureLine(line);
    texts[0] = {number, WriteUnsigned(number, row)};
    return visit(row, texts);
  });
}

// Visits the rows from `first` up to but not including `last`. False means a read failed; a stop,
// or a `visit` that returns false, still gives true.
bool Timeline::ScanLines(std::uint64_t first, std::uint64_t last, const std::atomic<bool>& stop,
                         const LineVisit& visit) {
  last = std::min(last, RowCount());
  std::size_t pieceIndex = 0;
  std::uint64_t local = 0;
  if (first >= last || !FindRow(first, pieceIndex, local)) return true;
  std::vector<char> buffer;
  std::uint64_t row = first;
  while (row < last && !stop.load(std::memory_order_relaxed)) {
    std::uint64_t begin = 0, end = 0, skip = 0;
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      if (pieceIndex >= pieces_.size()) break;
      const Piece& piece = *pieces_[pieceIndex];
      const std::size_t block = static_cast<std::size_t>(local / kBlockRows);
      if (block >= piece.blockOffsets.size()) break;
      begin = piece.blockOffsets[block];
      // In an unfinished piece the read ends where its newest block starts, since that block is
      // still being indexed.
      end = piece.done ? piece.end : piece.blockOffsets.back();
      skip = local % kBlockRows;
      fd = files_[piece.file]->fd;
    }
    bool more = true;
    const LineReadResult read = ForEachLine(
        fd, begin, end, kMaxLineBytes, buffer, kIndexChunk,
        [&](std::string_view line, std::uint64_t) {
          // Reading can only start at a block, so the lines before the first wanted row are passed
          // over.
          if (skip > 0) {
            --skip;
            return true;
          }
          // The stop flag is looked at once a block, not for every line.
          if (row >= last || (row % kBlockRows == 0 && stop.load(std::memory_order_relaxed))) {
            more = false;
            return false;
          }
          more = visit(row, line);
          ++row;
          return more;
        });
    if (!read.ok) return false;
    if (!more) break;
    // Later pieces are read from their first row, so only the first one needs FindRow.
    ++pieceIndex;
    local = 0;
  }
  return true;
}

}  // namespace tarv
