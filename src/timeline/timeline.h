// A timeline: the rows of several capture files in order (a capture's backups, one file of any
// size, files chosen together) as one table that holds no rows. Opening scans the files once in
// the background and keeps a small index: where every block of kBlockRows rows starts, the time
// of its first row, and how many rows each identifier has. A row is read from its file when it
// is asked for, a block at a time, and kept in a cache of bounded size, so memory stays within
// a budget however long the capture.
//
// Files are indexed in pieces of about kPieceBytes on two threads; the rows that can be read
// are those of the pieces indexed in order without a gap, so the first rows are there long
// before the last file is indexed. Rows are numbered from 0 across the whole timeline; times are
// the rows' own stamps, which run on across a capture's backups as it recorded them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/row_sequence.h"

namespace tarv {

// One row read from a timeline: its texts, column 0 holding its number in the timeline. The
// texts stay valid as long as the row does.
class TimelineRow {
 public:
  const RowTexts& Texts() const { return texts_; }
  std::string_view Text(Column column) const { return texts_[static_cast<int>(column)]; }

 private:
  friend class Timeline;
  std::shared_ptr<const void> block_;
  RowTexts texts_;
  char number_[24];
};

struct TimelineProgress {
  std::uint64_t bytesDone = 0, bytesTotal = 0;
  std::uint64_t rows = 0;  // rows that can be read now
  bool done = false;       // every file added is indexed
};

struct TimelineFile {
  std::string path;
  std::uint64_t firstRow = 0, rows = 0;  // once indexed
  bool indexed = false;
  std::string error;  // a read that failed while indexing
};

class Timeline {
 public:
  static constexpr std::uint32_t kBlockRows = 1024;
  static constexpr std::uint64_t kPieceBytes = std::uint64_t{64} << 20;
  // A line is shown up to this many bytes: no row a writer makes comes near it.
  static constexpr std::size_t kMaxLineBytes = 4096;

  struct Options {
    std::size_t cacheBytes = std::size_t{96} << 20;  // decoded blocks kept
    int threads = 2;
    std::uint64_t pieceBytes = kPieceBytes;
  };
  Timeline();
  explicit Timeline(Options options);
  ~Timeline();  // stops the indexing
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // Adds a capture file after the others; false with `error` set when it cannot be opened or is
  // not a capture file. Indexing starts with Start().
  bool AddFile(const std::string& path, std::string& error);
  // Indexes the files added and not yet indexed, in the background.
  void Start();
  // Ends the indexing under way; the rows indexed so far stay readable.
  void Stop();
  void WaitIndexed();

  std::uint64_t RowCount() const { return readableRows_.load(std::memory_order_acquire); }
  TimelineProgress Progress() const;
  std::vector<TimelineFile> Files() const;

  // Row `row`, read from its file unless its block is cached; false beyond RowCount() or when
  // the file can no longer be read.
  bool Row(std::uint64_t row, TimelineRow& out);
  // A row's time: an interval stamp's nanoseconds, or a detailed stamp's (`detailed`).
  struct Time {
    std::int64_t ns = 0;
    bool detailed = false;
  };
  // The first row at or after `time` among the rows whose stamps are of its kind (a capture may
  // switch between interval and detailed times), found from the blocks' first rows and then row
  // by row; the last row when every such row is earlier. Nothing when there are no rows.
  std::optional<std::uint64_t> RowAtTime(Time time);
  // The first row of each block indexed so far, with its time when it has one: the overview's
  // rate and the time jump read these.
  struct BlockStart {
    std::uint64_t row = 0;
    std::optional<Time> time;
  };
  std::vector<BlockStart> BlockStarts() const;
  // The time a stamp text shows; nothing for a text that is not a stamp. A detailed stamp's
  // calendar fields count from 1970.
  static std::optional<Time> TimeOfStamp(std::string_view text);
  // Rows per filter key value (identifier with its extended and remote flags) over the rows
  // indexed so far; rows that are not frames are not counted.
  std::unordered_map<std::uint32_t, std::uint64_t> IdCounts() const;
  // Rows recorded as sent, over the rows indexed so far.
  std::uint64_t SentRows() const;

  // Visits rows [first, last) in order with their texts (column 0 numbered), reading the files
  // straight through rather than through the cache; ends early when `stop` is set or `visit`
  // returns false. False when a file could not be read.
  using Visit = std::function<bool(std::uint64_t row, const RowTexts& texts)>;
  bool Scan(std::uint64_t first, std::uint64_t last, const std::atomic<bool>& stop,
            const Visit& visit);
  // The same with each row's line as the file holds it, for a test that needs only some of its
  // fields (SplitCaptureLine makes the texts).
  using LineVisit = std::function<bool(std::uint64_t row, std::string_view line)>;
  bool ScanLines(std::uint64_t first, std::uint64_t last, const std::atomic<bool>& stop,
                 const LineVisit& visit);
  // The readable rows in pieces that several threads may scan at once, in row order.
  struct PieceRange {
    std::uint64_t firstRow = 0, rows = 0;
  };
  std::vector<PieceRange> Pieces() const;

 private:
  struct File;
  struct Piece;
  struct Block;
  void Run();
  void IndexPiece(std::size_t index);
  void Publish();
  std::shared_ptr<const Block> LoadBlock(std::size_t piece, std::size_t block);
  bool FindRow(std::uint64_t row, std::size_t& piece, std::uint64_t& local) const;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<File>> files_;
  std::vector<std::unique_ptr<Piece>> pieces_;
  std::size_t nextPiece_ = 0;  // the next piece a thread takes
  std::size_t readablePieces_ = 0;
  std::atomic<std::uint64_t> readableRows_{0};
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  int running_ = 0;

  // The cache: most recently used first.
  struct Cached {
    std::uint64_t key;
    std::shared_ptr<const Block> block;
  };
  std::mutex cacheMutex_;
  std::list<Cached> cache_;
  std::unordered_map<std::uint64_t, std::list<Cached>::iterator> cacheIndex_;
  std::size_t cacheBytes_ = 0;
};

}  // namespace tarv
