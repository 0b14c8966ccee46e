#include "formats/log_format.h"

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

LogFormat SniffLogFormat(std::string_view head) {
  static constexpr std::string_view kBinary[] = {{"\x0A\x0D\x0D\x0A", 4},
                                                 {"\xD4\xC3\xB2\xA1", 4},
                                                 {"\xA1\xB2\xC3\xD4", 4},
                                                 {"\x4D\x3C\xB2\xA1", 4},
                                                 {"\xA1\xB2\x3C\x4D", 4}};
  for (const std::string_view magic : kBinary) {
    if (head.starts_with(magic)) return LogFormat::Pcapng;
  }
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  const std::string start = Lower(head.substr(first == std::string_view::npos ? 0 : first, 24));
  if (start.starts_with("date ") || start.starts_with("base ") || start.starts_with("// ") ||
      start.starts_with("begin triggerblock")) {
    return LogFormat::Asc;
  }
  if (start.starts_with("(")) return LogFormat::Candump;
  return LogFormat::Tarv;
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

std::unique_ptr<LogReader> OpenLogReader(const std::string& path, std::optional<LogFormat> format,
                                         std::int64_t startNs, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (!format) {
    char head[64];
    const std::size_t n = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    format = SniffLogFormat({head, n});
  }
  return MakeLogReader(*format, file, startNs);
}

std::unique_ptr<LogWriter> CreateLogWriter(const std::string& path, LogFormat format,
                                           std::string_view gatewayAddress, std::string& error) {
  if (format == LogFormat::Tarv) return MakeTarvWriter(path, gatewayAddress, error);
  auto file = std::make_unique<OutputFile>();
  if (!file->Open(path, error)) return nullptr;
  switch (format) {
    case LogFormat::Candump: return MakeCandumpWriter(std::move(file));
    case LogFormat::Asc: return MakeAscWriter(std::move(file));
    default: return MakePcapngWriter(std::move(file));
  }
}

}  // namespace tarv
