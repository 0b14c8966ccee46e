/*
 * Chooses a log's format by name, extension or first bytes, and opens files with the reader or
 * writer that fits. OpenLogReader goes through OpenLogInput, which peeks at the first bytes,
 * recognises the format unless the caller gave one, and returns a stream that still begins at the
 * first byte; MakeLogReader then builds the reader on it. Regular files are peeked at without
 * moving their offset, while other inputs have the peeked bytes replayed through a custom stream.
 * CreateLogWriter is the counterpart for output.
 */
#include "formats/log_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "formats/asc.h"
#include "formats/candump.h"
#include "formats/output_file.h"
#include "formats/pcap.h"
#include "formats/tarv_log.h"

namespace tarv {
namespace {

struct Named {
  LogFormat format;
  std::string_view name;
};
constexpr Named kNames[] = {{LogFormat::Tarv, "tarv"},
                            {LogFormat::Candump, "candump"},
                            {LogFormat::Asc, "asc"},
                            {LogFormat::Pcapng, "pcapng"}};

std::string Lower(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F can
  // be negative.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::string_view LogFormatName(LogFormat format) {
  for (const Named& n : kNames) {
    if (n.format == format) return n.name;
  }
  return {};
}

std::optional<LogFormat> LogFormatNamed(std::string_view name) {
  for (const Named& n : kNames) {
    if (n.name == name) return n.format;
  }
  return std::nullopt;
}

std::optional<LogFormat> LogFormatOfPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "logs.d/trace" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  const std::string extension = Lower(path.substr(dot + 1));
  if (extension == "txt") return LogFormat::Tarv;
  if (extension == "log") return LogFormat::Candump;
  if (extension == "asc") return LogFormat::Asc;
  if (extension == "pcapng" || extension == "pcap") return LogFormat::Pcapng;
  return std::nullopt;
}

std::optional<LogFormat> RecogniseLogFormat(std::string_view head, std::string* foreign) {
  static constexpr std::string_view kBinary[] = {{"\x0A\x0D\x0D\x0A", 4},
                                                 {"\xD4\xC3\xB2\xA1", 4},
                                                 {"\xA1\xB2\xC3\xD4", 4},
                                                 {"\x4D\x3C\xB2\xA1", 4},
                                                 {"\xA1\xB2\x3C\x4D", 4}};
  // Compared with the untouched bytes, before a byte order mark and leading blanks are dropped for
  // the text checks.
  for (const std::string_view magic : kBinary) {
    if (head.starts_with(magic)) return LogFormat::Pcapng;
  }
  if (head.empty()) return LogFormat::Tarv;
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  // 24 characters are enough for the longest prefix below, "begin triggerblock" with 18. A head of
  // nothing but blanks is kept as it is and matches nothing.
  const std::string start = Lower(head.substr(first == std::string_view::npos ? 0 : first, 24));
  if (start.starts_with("ip address:")) return LogFormat::Tarv;
  if (start.starts_with("date ") || start.starts_with("base ") || start.starts_with("// ") ||
      start.starts_with("begin triggerblock")) {
    return LogFormat::Asc;
  }
  if (start.starts_with("(")) return LogFormat::Candump;
  if (foreign != nullptr) {
    if (head.starts_with("LOGG")) {
      *foreign = "a BLF log";
    } else if (start.starts_with(";$fileversion") || start.starts_with(";##########")) {
      *foreign = "a TRC log";
    }
  }
  return std::nullopt;
}

std::string UnrecognisedLogText(std::string_view foreign) {
  return (foreign.empty() ? std::string("it is not a log Tarv reads")
                          : "it is " + std::string(foreign) + ", which Tarv does not read") +
         " (Tarv reads its capture files, candump logs, Vector ASC logs, and PCAP-NG or PCAP "
         "captures of SocketCAN frames)";
}

std::unique_ptr<LogReader> MakeLogReader(LogFormat format, std::FILE* file, std::int64_t startNs,
                                         std::size_t readBytes) {
  switch (format) {
    case LogFormat::Tarv: return MakeTarvReader(file, startNs, readBytes);
    case LogFormat::Candump: return MakeCandumpReader(file, readBytes);
    case LogFormat::Asc: return MakeAscReader(file, readBytes);
    case LogFormat::Pcapng: return MakePcapReader(file);
  }
  return nullptr;
}

namespace {

// A stream that gives the bytes peeked at first and then reads on from the descriptor: a pipe
// cannot be read twice.
struct Peeked {
  int fd = -1;
  std::string head;
  std::size_t at = 0;
};

ssize_t ReadPeeked(void* cookie, char* out, std::size_t size) {
  Peeked& p = *static_cast<Peeked*>(cookie);
  // Gives out only what is left of the head, even when more was asked for; a short count is
  // allowed and the next call reads the descriptor. With 64 bytes peeked, a request for 4096
  // returns 64 first.
  if (p.at < p.head.size()) {
    const std::size_t n = std::min(size, p.head.size() - p.at);
    std::memcpy(out, p.head.data() + p.at, n);
    p.at += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t n;
  do {
    n = ::read(p.fd, out, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Runs when the stream is closed with fclose, and frees the cookie along with the descriptor, so
// neither may be used after that.
int ClosePeeked(void* cookie) {
  const Peeked* p = static_cast<Peeked*>(cookie);
  const int result = ::close(p->fd);
  delete p;
  return result;
}

// Enough to tell every format apart.
constexpr std::size_t kPeekBytes = 64;

}  // namespace

std::optional<LogInput> OpenLogInput(const std::string& path, std::optional<LogFormat> format,
                                     std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    // The message is made before close, which may change errno. fstat is not tried when open
    // failed, so errno is that of the call that failed.
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  // Opening a directory read-only succeeds, so it has to be refused here.
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    error = std::strerror(EISDIR);
    return std::nullopt;
  }
  LogInput input;
  input.regular = S_ISREG(info.st_mode);
  std::string head(kPeekBytes, '\0');
  std::size_t got = 0;
  // A pipe can deliver fewer bytes than asked for, so reading goes on until the head is full or
  // the input ends. On a slow pipe this waits for 64 bytes or the end.
  while (got < head.size()) {
    const ssize_t n =
        input.regular ? ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got))
                      : ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the zero padding, which would otherwise be replayed to the reader as input.
  head.resize(got);
  if (!format) {
    std::string foreign;
    format = RecogniseLogFormat(head, &foreign);
    if (!format) {
      ::close(fd);
      error = UnrecognisedLogText(foreign);
      return std::nullopt;
    }
  }
  input.format = *format;
  if (input.regular) {
    input.file = ::fdopen(fd, "rb");  // pread left the offset at the start
  } else {
    auto* peeked = new Peeked{fd, std::move(head), 0};
    // The stream takes over the cookie and the descriptor only if it is created; on failure
    // ClosePeeked is not called and both are released by hand. Without a seek callback the stream
    // can only be read forwards.
    input.file = ::fopencookie(peeked, "rb", {ReadPeeked, nullptr, nullptr, ClosePeeked});
    if (input.file == nullptr) {
      delete peeked;
      ::close(fd);
    }
  }
  if (input.file == nullptr) {
    error = std::strerror(errno);
    // The other branch has already closed its descriptor.
    if (input.regular) ::close(fd);
    return std::nullopt;
  }
  return input;
}

std::unique_ptr<LogReader> OpenLogReader(const std::string& path, std::optional<LogFormat> format,
                                         std::int64_t startNs, std::string& error,
                                         LogFormat* opened) {
  const std::optional<LogInput> input = OpenLogInput(path, format, error);
  if (!input) return nullptr;
  if (opened != nullptr) *opened = input->format;
  return MakeLogReader(input->format, input->file, startNs);
}

std::unique_ptr<LogWriter> CreateLogWriter(const std::string& path, LogFormat format,
                                           std::string_view gatewayAddress, std::string& error,
                                           LogWriterOptions options) {
  // The capture file's writer takes the path itself; the others get an OutputFile that is already
  // open.
  if (format == LogFormat::Tarv) return MakeTarvWriter(path, gatewayAddress, error);
  auto file = std::make_unique<OutputFile>();
  if (!file->Open(path, error)) return nullptr;
  switch (format) {
    case LogFormat::Candump: return MakeCandumpWriter(std::move(file), options.keepLengthCodes);
    case LogFormat::Asc: return MakeAscWriter(std::move(file));
    // Pcapng arrives here, as Tarv returned above.
    default: return MakePcapngWriter(std::move(file));
  }
}

}  // namespace tarv
