// A file written through a large buffer that remembers the first failure, for the log writers.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "files/capture_file.h"

namespace tarv {

// Not copyable, because two copies would both close the same file_.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      error = std::strerror(errno);
      return false;
    }
    // This must come before the first write to the stream. With 64 KiB held back, a full disk may
    // show only at a later write or in Close.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    return true;
  }
  void Write(std::string_view bytes) {
    // After the first failure later bytes are dropped, so reason_ keeps the first cause.
    if (!failed_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail();
  }
  FileResult Close() {
    // Both calls are checked because buffered bytes can still fail here; clearing file_ keeps the
    // destructor from closing twice.
    if (file_ != nullptr) {
      if (std::fflush(file_) != 0 && !failed_) Fail();
      if (std::fclose(file_) != 0 && !failed_) Fail();
      file_ = nullptr;
    }
    return {!failed_, true, reason_};
  }

 private:
  void Fail() {
    failed_ = true;
    reason_ = std::strerror(errno);
  }
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string reason_;
};

}  // namespace tarv
