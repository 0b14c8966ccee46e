// Tarv's capture file as a log: rows read as frames (interval stamps counted from a start
// time), and frames written as rows numbered from 0 with interval stamps from the first frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace tarv {

class LogReader;
class LogWriter;
class OutputFile;
class RowClock;
std::unique_ptr<LogReader> MakeTarvReader(std::FILE* file, std::int64_t startNs,
                                          std::size_t readBytes);
// Rows read with their times as the capture counts them, as stats and the table do: interval
// stamps from the reference row, detailed stamps from the file's first detailed stamp, or on
// `clock` (the caller's, shared by the files of one capture).
std::unique_ptr<LogReader> MakeCaptureRowReader(std::FILE* file,
                                                std::size_t readBytes = std::size_t{1} << 20,
                                                RowClock* clock = nullptr);
// The stamps count from `origin` when it holds a time, else from the first frame, whose time it
// then takes: the files written from the logs of one drive run on from the first one's start.
std::unique_ptr<LogWriter> MakeTarvWriter(const std::string& path, std::string_view gatewayAddress,
                                          std::string& error,
                                          std::optional<std::int64_t>* origin = nullptr);

}  // namespace tarv
