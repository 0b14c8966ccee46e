#include "files/capture_file.h"

#include <cerrno>
#include <cstring>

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
    titles[c] = StringText(ColumnInfoOf(static_cast<Column>(c)).titleId);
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

FileResult WriteCaptureFile(const std::string& path, std::string_view gatewayAddress,
                            const RowSequence& rows) {
  CaptureFileWriter writer;
  if (!writer.Open(path, gatewayAddress)) return {false, false, writer.OpenError()};
  ColumnBuffer buffers[kColumnCount];
  RowTexts texts;
  char position[24];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    texts[0] = {position, WriteUnsigned(position, i)};
    for (int c = 1; c < kColumnCount; ++c) texts[c] = rows.Text(i, static_cast<Column>(c), buffers[c]);
    writer.WriteRow(texts);
  }
  return writer.Close();
}

FileResult WriteCaptureFile(const std::string& path, std::string_view gatewayAddress,
                            const std::vector<FrameRow>& rows) {
  CaptureFileWriter writer;
  if (!writer.Open(path, gatewayAddress)) return {false, false, writer.OpenError()};
  RowTexts texts;
  for (const FrameRow& row : rows) {
    for (int c = 0; c < kColumnCount; ++c) texts[c] = ColumnText(row, static_cast<Column>(c));
    writer.WriteRow(texts);
  }
  return writer.Close();
}

FileResult WriteActiveRows(MonitorLog& log, const std::string& path,
                           std::string_view gatewayAddress) {
  MonitorLog::Locked locked = log.Lock();
  return WriteCaptureFile(path, gatewayAddress, locked.ActiveRows());
}

RowTexts SplitCaptureLine(std::string_view line) {
  // The CR of the CR CR LF line end; a file with plain CR LF or LF ends has none to drop.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  RowTexts texts;
  for (int c = 0; c < kColumnCount - 1; ++c) texts[c] = FieldAt(line, kColumnOffsets[c]);
  const std::size_t format = kColumnOffsets[static_cast<int>(Column::Format)];
  if (format < line.size()) {
    std::string_view text = line.substr(format, kColumnOffsets[static_cast<int>(Column::Format) + 1] - format);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    texts[static_cast<int>(Column::Format)] = text;
  }
  const std::size_t data = kColumnOffsets[kColumnCount - 1];
  texts[kColumnCount - 1] = data < line.size() ? line.substr(data) : std::string_view{};
  return texts;
}

CaptureFileReader::~CaptureFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool CaptureFileReader::Open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  Attach(file);
  return true;
}

void CaptureFileReader::Attach(std::FILE* file) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  buffer_.resize(1 << 20);
  begin_ = end_ = 0;
  eof_ = false;
}

bool CaptureFileReader::NextLine(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    if (lf != nullptr) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      begin_ += length + 1;
      if (length > 0 && start[length - 1] == '\r') --length;  // CR LF reads as LF
      line = {start, length};
      return true;
    }
    if (eof_) {
      if (begin_ == end_) return false;
      line = {start, end_ - begin_};  // a last line without a line end
      begin_ = end_;
      return true;
    }
    // Keep the partial line, make room, read on.
    std::memmove(buffer_.data(), start, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const std::size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += n;
    if (n == 0) eof_ = true;
  }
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
