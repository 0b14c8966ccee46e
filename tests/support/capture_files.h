// Files for the tests of capture files: whole reads and writes, temporary paths, and the two
// heading lines of a capture file.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace tarv::test
