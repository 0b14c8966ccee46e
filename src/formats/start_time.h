// When a capture's interval stamps count from, and ISO 8601 times as the command line gives
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv {

// "2026-12-16T04:20:00", with optional fractions of a second and an optional zone ("Z",
// "+01:00", "-0500"); a blank may stand for the T. Local time unless a zone is named.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

struct CaptureStart {
  bool detailed = false;  // the first row's stamp is a date: rows carry their own times
  std::int64_t startNs = 0;
};
// A capture file's start: its modification time less its last interval stamp's seconds.
// Nothing when the file cannot be read.
std::optional<CaptureStart> CaptureFileStart(const std::string& path);

}  // namespace tarv
