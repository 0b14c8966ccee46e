// Arbitrary bytes as a capture file: one row per line after the second, every row kept
// exactly as its fields read, and never a crash.
#include <cstdio>
#include <cstdlib>

#include "core/monitor_log.h"
#include "files/capture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  tarv::CaptureFileReader reader;
  reader.Attach(file);
  tarv::RowSequence rows;
  std::vector<std::vector<std::string>> expected;
  std::string_view line;
  std::size_t lines = 0;
  while (reader.NextLine(line)) {
    if (++lines <= 2) continue;
    const tarv::RowTexts texts = tarv::SplitCaptureLine(line);
    rows.Append(texts);
    expected.emplace_back(texts.begin(), texts.end());
  }
  if (rows.size() != expected.size()) std::abort();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const tarv::FrameRow row = rows.Row(i);
    for (int c = 0; c < tarv::kColumnCount; ++c) {
      if (tarv::ColumnText(row, static_cast<tarv::Column>(c)) != expected[i][c]) std::abort();
    }
  }
  return 0;
}
