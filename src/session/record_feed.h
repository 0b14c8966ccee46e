// Hands batches of frame records from a loading thread to a thread of their own that applies
// them (to the traffic views), so that the loading goes on while they are counted. At most a
// few batches wait: a loader faster than the consumer waits for it, and memory stays bounded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/frame_record.h"

namespace tarv {

class RecordFeed {
 public:
  using Apply = std::function<void(std::span<const FrameRecord>)>;
  explicit RecordFeed(Apply apply);
  ~RecordFeed();  // stops at once; batches not applied yet are dropped
  RecordFeed(const RecordFeed&) = delete;
  RecordFeed& operator=(const RecordFeed&) = delete;

  void Add(const FrameRecord& record) {
    batch_.push_back(record);
    if (batch_.size() == kBatch) Flush();
  }
  // Hands on what was added; the consumer applies it and ends.
  void Finish();
  // Waits until every batch handed on was applied.
  void Wait();

 private:
  static constexpr std::size_t kBatch = 8192, kMaxWaiting = 16;
  void Flush();
  void Run(std::stop_token stop);

  Apply apply_;
  std::vector<FrameRecord> batch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<FrameRecord>> waiting_;
  // Batches applied, kept for the loader to fill again: fresh memory costs a page fault a page.
  std::vector<std::vector<FrameRecord>> spare_;
  bool finished_ = false, done_ = false;
  std::jthread thread_;
};

}  // namespace tarv
