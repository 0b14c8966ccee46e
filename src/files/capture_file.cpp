#include "files/capture_file.h"

#include "filter/filtered_rows.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "resources/string_table.h"

namespace tarv {
namespace {

constexpr std::size_t kColumnWidths[kColumnCount - 1] = {8, 28, 28, 16, 16, 16, 16};
constexpr char kLineEnd[] = "\r\r\n";

void AppendPadded(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  if (text.size() < width) line.append(width - text.size(), ' ');
}

std::string_view FieldAt(std::string_view line, std::size_t offset) {
  if (offset >= line.size()) return {};
  const std::string_view rest = line.substr(offset);
  return rest.substr(0, rest.find(' '));
}

}  // namespace

CaptureFileWriter::~CaptureFileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void CaptureFileWriter::Fail() {
  if (!failed_) reason_ = std::strerror(errno);
  failed_ = true;
}

bool CaptureFileWriter::Open(const std::string& path, std::string_view gatewayAddress) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    reason_ = std::strerror(errno);
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  line_.assign(StringText(Str::FileIpAddress));
  line_.append(gatewayAddress);
  line_.append(StringText(Str::FileSoftwareVersion));
  line_.append(kCaptureFormatVersion);
  line_.append(kLineEnd);
  RowTexts titles;
  for (int c = 0; c < kColumnCount; ++c) {
    titles[c] = StringText(ColumnInfoOf(static_cast<Column>(c)).title);
  }
  if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) Fail();
  WriteRow(titles);
  return true;
}

void CaptureFileWriter::WriteRow(const RowTexts& texts) {
  if (failed_) return;
  line_.clear();
  for (int c = 0; c < kColumnCount - 1; ++c) AppendPadded(line_, texts[c], kColumnWidths[c]);
  line_.append(texts[kColumnCount - 1]);
  line_.append(kLineEnd);
  if (fwrite_unlocked(line_.data(), 1, line_.size(), file_) != line_.size()) Fail();
}

FileResult CaptureFileWriter::Close() {
  if (file_ == nullptr) return {false, false, reason_};
  if (std::fflush(file_) != 0) Fail();
  if (std::fclose(file_) != 0) Fail();
  file_ = nullptr;
  return {!failed_, true, failed_ ? reason_ : std::string()};
}

FileResult WriteActiveRows(MonitorLog& log, const std::string& path,
                           std::string_view gatewayAddress, const DisplayFilter& shown) {
  MonitorLog::Locked locked = log.Lock();
  if (shown.PassesAll()) return WriteCaptureFile(path, gatewayAddress, locked.ActiveRows());
  FilteredRows rows;
  rows.SetFilter(shown);
  rows.Update(locked.ActiveRows(), locked.Generation());
  struct ShownRows {
    const RowSequence& all;
    const FilteredRows& shown;
    std::size_t size() const { return shown.size(); }
    std::string_view Text(std::size_t i, Column column, ColumnBuffer& buffer) const {
      return all.Text(shown.SourceRow(i), column, buffer);
    }
  };
  return WriteCaptureRows(path, gatewayAddress, ShownRows{locked.ActiveRows(), rows},
                          RowNumbers::OwnNumber);
}

RowTexts SplitCaptureLine(std::string_view line) {
  // The CR of the CR CR LF line end; a file with plain CR LF or LF ends has none to drop.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  RowTexts texts;
  for (int c = 0; c < kColumnCount - 1; ++c) texts[c] = FieldAt(line, kColumnOffsets[c]);
  const std::size_t format = kColumnOffsets[static_cast<int>(Column::Format)];
  if (format < line.size()) {
    std::string_view text =
        line.substr(format, kColumnOffsets[static_cast<int>(Column::Format) + 1] - format);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    texts[static_cast<int>(Column::Format)] = text;
  }
  const std::size_t data = kColumnOffsets[kColumnCount - 1];
  texts[kColumnCount - 1] = data < line.size() ? line.substr(data) : std::string_view{};
  return texts;
}

CaptureFileReader::CaptureFileReader(std::size_t bufferBytes)
    : readSize_(bufferBytes < 16 ? 16 : bufferBytes) {}

CaptureFileReader::~CaptureFileReader() {
  StopReadAhead();
  if (file_ != nullptr) std::fclose(file_);
}

void CaptureFileReader::StartReadAhead() {
  if (ahead_.size() < kAheadRoom + readSize_) ahead_.resize(kAheadRoom + readSize_);
  if (!helper_.joinable()) {
    helperStopping_ = false;
    helper_ = std::thread([this] {
      std::unique_lock lock(aheadMutex_);
      for (;;) {
        aheadChanged_.wait(lock, [this] { return aheadWanted_ || helperStopping_; });
        if (helperStopping_) return;
        aheadWanted_ = false;
        lock.unlock();
        const Chunk chunk = Read(ahead_.data() + kAheadRoom);
        lock.lock();
        aheadChunk_ = chunk;
        aheadDone_ = true;
        aheadChanged_.notify_all();
      }
    });
  }
  {
    std::lock_guard lock(aheadMutex_);
    aheadWanted_ = true;
    aheadDone_ = false;
  }
  aheadChanged_.notify_all();
  aheadInFlight_ = true;
}

CaptureFileReader::Chunk CaptureFileReader::TakeReadAhead() {
  std::unique_lock lock(aheadMutex_);
  aheadChanged_.wait(lock, [this] { return aheadDone_; });
  aheadInFlight_ = false;
  return aheadChunk_;
}

void CaptureFileReader::StopReadAhead() {
  if (!helper_.joinable()) return;
  if (aheadInFlight_) TakeReadAhead();  // the file stays open until its read is done
  {
    std::lock_guard lock(aheadMutex_);
    helperStopping_ = true;
  }
  aheadChanged_.notify_all();
  helper_.join();
}

bool CaptureFileReader::Open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error_ = std::strerror(errno);
    return false;
  }
  Attach(file);
  return true;
}

void CaptureFileReader::Attach(std::FILE* file) {
  StopReadAhead();
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  // Only a file on disk: a read ahead on a pipe could wait for its writer after the lines
  // wanted were read.
  struct stat status {};
  readAhead_ = readSize_ >= kReadAheadBytes && file != nullptr &&
               ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  buffer_.assign(readSize_, '\0');
  begin_ = end_ = 0;
  eof_ = skipping_ = false;
  error_.clear();
  linesCut_ = bytesRead_ = 0;
}

CaptureFileReader::Chunk CaptureFileReader::Read(char* out) const {
  Chunk chunk;
  chunk.bytes = std::fread(out, 1, readSize_, file_);
  if (chunk.bytes < readSize_) {
    if (std::ferror(file_)) {
      chunk.error = errno;
    } else if (std::feof(file_) || chunk.bytes == 0) {
      chunk.end = true;
    }
  }
  return chunk;
}

bool CaptureFileReader::Refill() {
  Chunk chunk;
  const std::size_t rest = end_ - begin_;  // the start of a line the new bytes continue
  if (readAhead_ && rest <= kAheadRoom) {
    if (!aheadInFlight_) StartReadAhead();
    chunk = TakeReadAhead();
    // The filled buffer becomes the one read from, with the line's start just before its bytes.
    std::memcpy(ahead_.data() + kAheadRoom - rest, buffer_.data() + begin_, rest);
    buffer_.swap(ahead_);
    begin_ = kAheadRoom - rest;
    end_ = kAheadRoom;
  } else {
    std::memmove(buffer_.data(), buffer_.data() + begin_, rest);
    end_ = rest;
    begin_ = 0;
    if (buffer_.size() < end_ + readSize_) buffer_.resize(end_ + readSize_);
    if (aheadInFlight_) {  // a line longer than the room: the read ahead's bytes follow it
      chunk = TakeReadAhead();
      std::memcpy(buffer_.data() + end_, ahead_.data() + kAheadRoom, chunk.bytes);
    } else {
      chunk = Read(buffer_.data() + end_);
    }
  }
  end_ += chunk.bytes;
  bytesRead_ += chunk.bytes;
  if (chunk.error != 0) {
    error_ = std::strerror(chunk.error);
    return false;
  }
  if (chunk.end) {
    eof_ = true;
  } else if (readAhead_) {
    StartReadAhead();
  }
  return true;
}

namespace {

enum class LineEnd { Found, NeedMore };

// The first CR or LF of the `n` bytes at `p`, or `n`: one pass, where a search for each would
// read every line twice.
std::size_t FirstLineEndByte(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (hits != 0)
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\r' || p[i] == '\n') return i;
  }
  return n;
}

// Where the line that starts at `p` ends: at an LF (one CR before it belongs to the line end,
// as a text-mode read takes CR LF), or at a CR followed by neither LF nor CR LF. `length` is
// the line without its end, `consumed` the line with it.
LineEnd FindLineEnd(const char* p, std::size_t avail, bool eof, std::size_t& length,
                    std::size_t& consumed) {
  const std::size_t at = FirstLineEndByte(p, avail);
  if (at == avail) return LineEnd::NeedMore;
  std::size_t end = at;  // the line's text ends here, its line end after `end` bytes more
  if (p[at] == '\r') {
    if (at + 1 >= avail && !eof) return LineEnd::NeedMore;
    if (at + 1 < avail && p[at + 1] == '\n') {
      end = at + 1;  // CR LF
    } else if (at + 1 < avail && p[at + 1] == '\r') {
      if (at + 2 >= avail && !eof) return LineEnd::NeedMore;
      if (at + 2 < avail && p[at + 2] == '\n') {
        // CR CR LF: the text keeps one CR.
        length = at + 1;
        consumed = at + 3;
        return LineEnd::Found;
      }
    }
  }
  length = at;
  consumed = end + 1;
  return LineEnd::Found;
}

}  // namespace

// A whole line in the buffer can still be longer than the most a line keeps: the buffer holds
// a read beyond it.
std::string_view CaptureFileReader::Cut(std::string_view line) {
  if (line.size() <= kMaxLineBytes) return line;
  ++linesCut_;
  return line.substr(0, kMaxLineBytes);
}

bool CaptureFileReader::NextLine(std::string_view& line) {
  if (file_ == nullptr || Failed()) return false;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    std::size_t length = 0, consumed = 0;
    if (FindLineEnd(start, avail, eof_, length, consumed) == LineEnd::Found) {
      begin_ += consumed;
      if (std::exchange(skipping_, false)) continue;  // the rest of a line that was cut
      line = Cut({start, length});
      return true;
    }
    if (eof_) {
      begin_ = end_;
      if (avail == 0 || std::exchange(skipping_, false)) return false;
      line = Cut({start, avail});  // a last line without a line end
      return true;
    }
    if (avail >= kMaxLineBytes) {
      if (!skipping_) {
        ++linesCut_;
        skipping_ = true;
        line = {start, kMaxLineBytes};
        begin_ += kMaxLineBytes;
        return true;
      }
      begin_ = end_ - 2;  // two bytes for the look at a CR that may start the line end
    }
    if (!Refill()) return false;
  }
}

bool IsCaptureHeader(std::string_view line1, std::string_view line2) {
  return line1.starts_with(StringText(Str::FileIpAddress)) &&
         line1.find(StringText(Str::FileSoftwareVersion)) != std::string_view::npos &&
         line2.starts_with(StringText(Str::TitleNumber));
}

std::string GatewayAddressOfLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view head = StringText(Str::FileIpAddress);
  const std::string_view tail = StringText(Str::FileSoftwareVersion);
  if (!line.starts_with(head)) return {};
  line.remove_prefix(head.size());
  const std::size_t end = line.find(tail);
  return end == std::string_view::npos ? std::string() : std::string(line.substr(0, end));
}

}  // namespace tarv
