// A file written under a temporary name beside its target and renamed into place only when
// all of it was written, so a failed write never leaves a damaged file where the old one was.
#pragma once

#include <string>

namespace tarv {

class ReplacementFile {
 public:
  explicit ReplacementFile(std::string target) : target_(std::move(target)) {}
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary file in the target's folder; false with the reason.
  bool Create(std::string& error);
  // Where to write until Commit.
  const std::string& TempPath() const { return temp_; }
  // Renames the written temporary file onto the target; false with the reason.
  bool Commit(std::string& error);

 private:
  std::string target_;
  std::string temp_;
  bool committed_ = false;
};

// Whether two paths name the same file (same device and inode); false when either is missing.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tarv
