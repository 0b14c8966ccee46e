// A file written under a temporary name beside its target and renamed into place only when
// all of it was written, so a failed write never leaves a damaged file where the old one was.
//
// Only a regular file (or a name that does not exist yet) is replaced that way. A target that
// is a device, a FIFO or a terminal is written into directly: renaming over it would put a
// regular file where the device was. A symbolic link is followed and its target replaced, and
// a replaced file keeps its mode, and its owner and group where the process may set them.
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
  // Where to write until Commit: the temporary file, or the target itself when it is not a
  // regular file.
  const std::string& TempPath() const { return direct_ ? target_ : temp_; }
  // Renames the written temporary file onto the target; false with the reason.
  bool Commit(std::string& error);
  // Whether the target is written into directly (it is not a regular file).
  bool Direct() const { return direct_; }

 private:
  std::string target_;
  std::string temp_;
  bool direct_ = false;
  bool committed_ = false;
  bool keepMode_ = false;  // the target existed: its mode, owner and group carry over
  unsigned mode_ = 0;
  unsigned owner_ = 0, group_ = 0;
};

// Whether two paths name the same file (same device and inode); false when either is missing.
bool SameFile(const std::string& a, const std::string& b);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files being written before the process
// ends by the signal (a command-line program's choice; the GUI keeps its own handling). A signal
// the process was started ignoring stays ignored.
void InstallTemporaryFileCleanup();

}  // namespace tarv
