// Arbitrary bytes as a capture file, read in small pieces so line ends fall across refills:
// one row per line after the second, every row kept exactly as its fields read, no line
// longer than the reader's limit, and never a crash. The seed corpus (fuzz/corpus/
// capture_reader) holds real capture files, the dictionary (capture_reader.dict) their words.
#include <cstdio>
#include <cstdlib>

#include "core/monitor_log.h"
#include "files/capture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, 16 to 271 bytes.
  const std::size_t readSize = 16 + data[0];
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb");
  if (file == nullptr) return 0;
  tarv::CaptureFileReader reader(readSize);
  reader.Attach(file);
  tarv::RowSequence rows;
  std::vector<std::vector<std::string>> expected;
  std::string_view line;
  std::size_t lines = 0, bytes = 0;
  while (reader.NextLine(line)) {
    if (line.size() > tarv::CaptureFileReader::kMaxLineBytes) std::abort();
    bytes += line.size();
    if (++lines <= 2) continue;
    const tarv::RowTexts texts = tarv::SplitCaptureLine(line);
    rows.Append(texts);
    expected.emplace_back(texts.begin(), texts.end());
  }
  if (reader.Failed() || bytes > size || rows.size() != expected.size()) std::abort();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const tarv::FrameRow row = rows.Row(i);
    for (int c = 0; c < tarv::kColumnCount; ++c) {
      if (tarv::ColumnText(row, static_cast<tarv::Column>(c)) != expected[i][c]) std::abort();
    }
  }
  return 0;
}
