/*
 * Workers draw piece indexes from one atomic counter until none are left or a stop is asked for.
 * Start resets the shared state only after Stop has joined the old threads.
 */
#include "timeline/piece_scan.h"

#include <algorithm>

namespace tarv {

PieceScan::PieceScan(Timeline& timeline, int threads)
    : timeline_(timeline), threads_(std::max(1, threads)) {}

PieceScan::~PieceScan() { Stop(); }

void PieceScan::Start(std::vector<Timeline::PieceRange> pieces, ReadPiece read, Finish finish) {
  Stop();
  pieces_ = std::move(pieces);
  read_ = std::move(read);
  finish_ = std::move(finish);
  nextPiece_ = 0;
  scanned_ = 0;
  stop_ = false;
  failed_ = false;
  done_ = false;
  running_ = threads_;
  for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { Run(); });
}

void PieceScan::Stop() {
  stop_ = true;
  Wait();
}

void PieceScan::Wait() {
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

void PieceScan::Run() {
  for (std::size_t i; (i = nextPiece_.fetch_add(1)) < pieces_.size() && !stop_;) {
    if (!read_(pieces_[i])) failed_ = true;
  }
  // running_ was set before any thread started, so exactly one worker sees 1 here, even when there
  // were no pieces.
  if (running_.fetch_sub(1) == 1) {
    if (finish_) finish_(!stop_ && !failed_);
    done_.store(true, std::memory_order_release);
  }
}

}  // namespace tarv
