// The frames of one input file for the commands that read them with their times as stats
// counts them: a capture file's on its own clock, another log's from its first frame (its
// stamps are times of day).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "formats/log_format.h"
#include "formats/tarv_log.h"

namespace tarv::cli {

struct FrameInput {
  std::unique_ptr<LogReader> reader;
  bool captureFile = false;
};

// The reader of `path`, or nothing with the reason on stderr.
inline FrameInput OpenFrameInput(const std::string& path) {
  std::string error;
  const std::optional<LogInput> input = OpenLogInput(path, std::nullopt, error);
  if (!input) {
    std::fprintf(stderr, "tarv-cli: cannot open %s: %s\n", path.c_str(), error.c_str());
    return {};
  }
  const bool captureFile = input->format == LogFormat::Tarv;
  return {captureFile ? MakeCaptureRowReader(input->file)
                      : MakeLogReader(input->format, input->file, 0),
          captureFile};
}

}  // namespace tarv::cli
