// Reads the rows a timeline can read, on several threads a piece at a time, for whatever gathers
// something from every line (a selection, a plot). Each piece is read by one thread, so what a
// thread gathers from a piece needs no lock until it is merged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "timeline/timeline.h"

namespace tarv {

class PieceScan {
 public:
  // Reads one piece on a worker thread; false when its rows could not all be read.
  using ReadPiece = std::function<bool(const Timeline::PieceRange& piece)>;
  // Called once, on the thread that read the last piece, before Done() turns true; may be empty.
  using Finish = std::function<void(bool complete)>;

  PieceScan(Timeline& timeline, int threads);
  ~PieceScan();  // stops the threads
  PieceScan(const PieceScan&) = delete;
  PieceScan& operator=(const PieceScan&) = delete;

  // Stops a scan under way, then reads `pieces` with `read`. `complete` is false when a piece
  // failed or the scan was stopped.
  void Start(std::vector<Timeline::PieceRange> pieces, ReadPiece read, Finish finish);
  void Stop();
  void Wait();
  bool Done() const { return done_.load(std::memory_order_acquire); }
  std::uint64_t RowsScanned() const { return scanned_.load(std::memory_order_relaxed); }

  // For a ReadPiece: the piece's lines, counted as scanned as they go. `visit(row, line)`.
  template <class Visit>
  bool Lines(const Timeline::PieceRange& piece, Visit&& visit) {
    std::uint64_t sinceCount = 0;
    const bool ok =
        timeline_.ScanLines(piece.firstRow, piece.firstRow + piece.rows, stop_,
                            [&](std::uint64_t row, std::string_view line) {
                              // Counted in batches: one shared counter bumped by every line would
                              // be contended.
                              if (++sinceCount == 4096) {
                                scanned_.fetch_add(sinceCount, std::memory_order_relaxed);
                                sinceCount = 0;
                              }
                              visit(row, line);
                              return true;
                            });
    scanned_.fetch_add(sinceCount, std::memory_order_relaxed);
    return ok;
  }

 private:
  void Run();

  Timeline& timeline_;
  int threads_;
  std::vector<Timeline::PieceRange> pieces_;
  ReadPiece read_;
  Finish finish_;
  std::atomic<std::size_t> nextPiece_{0};
  std::atomic<int> running_{0};
  std::atomic<std::uint64_t> scanned_{0};
  std::atomic<bool> stop_{false}, failed_{false}, done_{false};
  std::vector<std::thread> workers_;
};

}  // namespace tarv
