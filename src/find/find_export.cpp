#include "find/find_export.h"

#include "files/capture_commands.h"
#include "files/capture_file.h"
#include "resources/string_table.h"

namespace tarv {

namespace {

// Column 0 holds each row's own number, as the result list shows it.
FileResult WriteFoundRows(const std::string& path, std::string_view gatewayAddress,
                          const FoundRows& rows) {
  CaptureFileWriter writer;
  if (!writer.Open(path, gatewayAddress)) return {false, false, writer.OpenError()};
  ColumnBuffer buffers[kColumnCount];
  RowTexts texts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (int c = 0; c < kColumnCount; ++c) texts[c] = rows.Text(i, static_cast<Column>(c), buffers[c]);
    writer.WriteRow(texts);
  }
  return writer.Close();
}

}  // namespace

void ExportFindResults(const FoundRows& results, const std::string& gatewayAddress,
                       UserSide& user) {
  const std::string path = user.ChooseSaveFile(CaptureSaveChoice());
  if (path.empty()) return;
  const FileResult result = WriteFoundRows(path, gatewayAddress, results);
  if (result.ok) {
    user.ShowMessage(static_cast<int>(Str::SuccessfullySaved));
  } else {
    user.ShowText(WriteFailureText(path, result.created, result.reason));
  }
}

}  // namespace tarv
