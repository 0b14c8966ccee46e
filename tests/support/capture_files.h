// Files for the tests of capture files: whole reads and writes, temporary paths, and the two
// heading lines of a capture file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace tarv::test {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string TempPath(const std::string& name) { return ::testing::TempDir() + name; }

inline const std::string kLine1 =
    "IP Address:192.168.1.7                Software Version:1.1.0\r\r\n";
inline const std::string kLine2 =
    "No.     Transmission Direction      Time Stamp                  CAN ID          "
    "Format          ID Type         Data Length     Data\r\r\n";

// A row line as a capture file holds it, fields padded to their columns, with its CR CR LF.
inline std::string RowLine(std::uint64_t number, const std::string& direction,
                           const std::string& time, const std::string& id, bool remote,
                           bool extended, const std::string& data) {
  const std::size_t offsets[] = {0, 8, 36, 64, 80, 96, 112, 128};
  const std::string texts[] = {std::to_string(number),
                               direction,
                               time,
                               id,
                               remote ? "Remote Frame" : "Data Frame",
                               extended ? "Extended" : "Standard",
                               std::to_string(data.empty() ? 0 : (data.size() + 1) / 3),
                               data};
  std::string line;
  for (int c = 0; c < 8; ++c) {
    line += texts[c];
    if (c + 1 < 8) line.resize(std::max(line.size() + 1, offsets[c + 1]), ' ');
  }
  return line + "\r\r\n";
}

}  // namespace tarv::test
