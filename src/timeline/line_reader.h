// The lines of a byte range of a file, read straight through with pread so that several
// threads can read one file at once. A line is handed out as a text-mode read gives it, without
// its LF or CR LF, and cut at `maxLine` bytes (the rest of it skipped), so no input makes a
// reader hold more than its buffer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tarv {

struct LineReadResult {
  bool ok = true;
  int error = 0;  // errno of a failed read; 0 with !ok when the file ended early
};

// Calls `onLine(line, offset)` for each line of [begin, end) with the file offset where it
// starts, until it returns false. A last line without LF is handed out too.
template <class OnLine>
LineReadResult ForEachLine(int fd, std::uint64_t begin, std::uint64_t end, std::size_t maxLine,
                           std::vector<char>& buffer, std::size_t chunk, OnLine&& onLine) {
  if (buffer.size() < chunk + maxLine) buffer.resize(chunk + maxLine);
  char* const buf = buffer.data();
  std::size_t carry = 0;       // the start of a line left from the last read
  std::uint64_t base = begin;  // the offset of buf[0]
  bool skipping = false;       // in the rest of a line that was cut
  for (std::uint64_t pos = begin; pos < end;) {
    const std::size_t want = end - pos < chunk ? static_cast<std::size_t>(end - pos) : chunk;
    const ssize_t n = ::pread(fd, buf + carry, want, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {false, n < 0 ? errno : 0};
    pos += static_cast<std::uint64_t>(n);
    const std::size_t size = carry + static_cast<std::size_t>(n);
    std::size_t start = 0;
    while (start < size) {
      const void* found = std::memchr(buf + start, '\n', size - start);
      if (found == nullptr) break;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - buf);
      if (!skipping) {
        const std::size_t end = at > start && buf[at - 1] == '\r' ? at - 1 : at;
        const std::size_t length = end - start < maxLine ? end - start : maxLine;
        if (!onLine(std::string_view(buf + start, length), base + start)) return {};
      }
      skipping = false;
      start = at + 1;
    }
    const std::size_t rest = size - start;
    if (skipping) {
      carry = 0;
    } else if (rest >= maxLine) {
      if (!onLine(std::string_view(buf + start, maxLine), base + start)) return {};
      skipping = true;
      carry = 0;
    } else {
      std::memmove(buf, buf + start, rest);
      carry = rest;
    }
    base = pos - carry;
  }
  if (carry > 0 && !skipping) onLine(std::string_view(buf, carry), base);
  return {};
}

}  // namespace tarv
