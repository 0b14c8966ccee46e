// Several logs read as one, in order: a capture's backups, the parts of a long log. Each is
// opened when its turn comes, so only one is open at a time; what was read and skipped is counted
// over all of them (frames as they are read, what was skipped as each file ends), and
// CurrentPath() names the file a failure happened in.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/log_format.h"

namespace tarv {

class LogChain final : public LogReader {
 public:
  // Opens file `index` of `paths`; nothing with `error` set when it cannot be.
  using Open = std::function<std::unique_ptr<LogReader>(std::size_t index, std::string& error)>;
  LogChain(std::vector<std::string> paths, Open open);

  bool Next(FrameRecord& frame) override;
  // The file being read (the one a failure happened in).
  const std::string& CurrentPath() const { return paths_[std::min(index_, paths_.size() - 1)]; }

 private:
  void TakeCounts();
  std::vector<std::string> paths_;
  Open open_;
  std::size_t index_ = 0;
  std::unique_ptr<LogReader> current_;
};

}  // namespace tarv
