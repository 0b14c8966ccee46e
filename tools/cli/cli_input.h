// The frames of the inputs a command names, with their times as stats counts them: a capture
// file's on its own clock, another log's from its first frame (its stamps are times of day).
// Several inputs, or a folder, are read as one timeline in order: a folder's files in the order a
// capture's backups age, the interval stamps of a capture's backups running on across them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/row_stamp.h"
#include "files/auto_backup.h"
#include "formats/log_chain.h"
#include "formats/log_format.h"
#include "formats/tarv_log.h"

namespace tarv::cli {

struct FrameInput {
  std::unique_ptr<LogReader> reader;
  bool captureFile = false;
  std::string name;  // the input, or "the N inputs", for messages
  // The file a failure happened in.
  std::string FailedIn() const {
    const auto* chain = dynamic_cast<const LogChain*>(reader.get());
    return chain != nullptr ? chain->CurrentPath() : name;
  }
  std::unique_ptr<RowClock> clock;  // shared by the capture files of a chain
};

// The files of the inputs: a file as it is, a folder's files in the order a capture's backups
// age (hidden files, such as a backup still being written, left out). Nothing, with the reason
// on stderr, for a folder that cannot be read or holds no file.
inline std::optional<std::vector<std::string>> InputFiles(const std::vector<std::string>& inputs) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code error;
    if (!fs::is_directory(input, error)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::pair<std::string, std::string>> found;
    for (fs::directory_iterator it(input, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with(".") && !it->is_directory(error)) {
        found.emplace_back(BackupSortKey(name), it->path().string());
      }
    }
    if (error) {
      std::fprintf(stderr, "tarv-cli: cannot read the folder %s: %s\n", input.c_str(),
                   error.message().c_str());
      return std::nullopt;
    }
    if (found.empty()) {
      std::fprintf(stderr, "tarv-cli: the folder %s holds no file\n", input.c_str());
      return std::nullopt;
    }
    std::sort(found.begin(), found.end());
    for (auto& entry : found) files.push_back(std::move(entry.second));
  }
  return files;
}

// The reader of the inputs' files, or nothing with the reason on stderr. Capture files and other
// logs are not read together: a capture's times count from its start, a log's are times of day.
inline FrameInput OpenFrameInputs(const std::vector<std::string>& paths) {
  std::string error;
  std::vector<LogFormat> formats;
  for (const std::string& path : paths) {
    const std::optional<LogInput> input = OpenLogInput(path, std::nullopt, error);
    if (!input) {
      std::fprintf(stderr, "tarv-cli: cannot open %s: %s\n", path.c_str(), error.c_str());
      return {};
    }
    if (paths.size() == 1) {
      const bool captureFile = input->format == LogFormat::Tarv;
      return {captureFile ? MakeCaptureRowReader(input->file)
                          : MakeLogReader(input->format, input->file, 0),
              captureFile, path, nullptr};
    }
    std::fclose(input->file);
    if (!input->regular) {
      std::fprintf(stderr, "tarv-cli: %s is a pipe, which can be read only on its own\n",
                   path.c_str());
      return {};
    }
    formats.push_back(input->format);
  }
  const bool captureFiles = formats[0] == LogFormat::Tarv;
  for (std::size_t i = 1; i < paths.size(); ++i) {
    if ((formats[i] == LogFormat::Tarv) != captureFiles) {
      std::fprintf(stderr,
                   "tarv-cli: %s and %s cannot be read as one timeline: a capture file's times "
                   "count from its start, a log's are times of day\n",
                   paths[0].c_str(), paths[i].c_str());
      return {};
    }
  }
  FrameInput input;
  input.captureFile = captureFiles;
  input.name = "the " + std::to_string(paths.size()) + " inputs";
  input.clock = std::make_unique<RowClock>();
  RowClock* clock = input.clock.get();
  input.reader = std::make_unique<LogChain>(
      paths,
      [paths, formats, clock](std::size_t i, std::string& why) -> std::unique_ptr<LogReader> {
        const std::optional<LogInput> in = OpenLogInput(paths[i], formats[i], why);
        if (!in) return nullptr;
        return in->format == LogFormat::Tarv
                   ? MakeCaptureRowReader(in->file, std::size_t{1} << 20, clock)
                   : MakeLogReader(in->format, in->file, 0);
      });
  return input;
}

}  // namespace tarv::cli
