/*
 * Presents several log files as one reader. Next() opens the file at index_ when none is current,
 * passes its frames on, and at its end merges its counts and steps to the next; an error ends the
 * chain.
 */
#include "formats/log_chain.h"

namespace tarv {

LogChain::LogChain(std::vector<std::string> paths, Open open)
    : paths_(std::move(paths)), open_(std::move(open)) {}

void LogChain::TakeCounts() {
  // Frames are counted as they are handed on (a reader may stop before a file ends).
  const ReadCounts& counts = current_->Counts();
  for (const auto& [kind, count] : counts.skipped) counts_.skipped[kind] += count;
  counts_.channels.insert(counts.channels.begin(), counts.channels.end());
}

bool LogChain::Next(FrameRecord& frame) {
  while (error_.empty() && index_ < paths_.size()) {
    if (!current_) {
      std::string error;
      current_ = open_(index_, error);
      if (!current_) {
        error_ = error;
        return false;
      }
    }
    if (current_->Next(frame)) {
      ++counts_.frames;
      return true;
    }
    TakeCounts();
    // index_ stays put here, so CurrentPath() still names the failing file.
    if (!current_->Error().empty()) {
      error_ = current_->Error();
      return false;
    }
    current_.reset();
    ++index_;
  }
  return false;
}

}  // namespace tarv
