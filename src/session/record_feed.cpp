/*
 * Moves filled vectors through a queue to one consumer thread and brings them back emptied for
 * reuse. One mutex and one condition variable signal every change of state. Wait returns only once
 * Run has ended, so Finish must come first.
 */
#include "session/record_feed.h"

namespace tarv {

RecordFeed::RecordFeed(Apply apply) : apply_(std::move(apply)) {
  batch_.reserve(kBatch);
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

RecordFeed::~RecordFeed() {
  thread_.request_stop();
  {
    // Notifying under the lock keeps Run from missing the stop between testing its condition and
    // falling asleep.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  thread_.join();
}

void RecordFeed::Flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] {
    // At 16 waiting batches, 131072 records, the loader blocks here until Run takes one.
    return waiting_.size() < kMaxWaiting || thread_.get_stop_token().stop_requested();
  });
  waiting_.push_back(std::move(batch_));
  if (spare_.empty()) {
    batch_ = {};
    batch_.reserve(kBatch);
  } else {
    batch_ = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
}

void RecordFeed::Finish() {
  if (!batch_.empty()) Flush();
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void RecordFeed::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
}

void RecordFeed::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !waiting_.empty() || finished_ || stop.stop_requested(); });
    if (stop.stop_requested()) break;
    if (waiting_.empty()) break;  // finished, and everything applied
    std::vector<FrameRecord> batch = std::move(waiting_.front());
    waiting_.pop_front();
    changed_.notify_all();
    // Unlocked while applying, so the loader can queue further batches meanwhile.
    lock.unlock();
    apply_(batch);
    batch.clear();
    lock.lock();
    spare_.push_back(std::move(batch));
  }
  done_ = true;
  changed_.notify_all();
}

}  // namespace tarv
