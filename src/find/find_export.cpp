#include "find/find_export.h"

#include "files/capture_commands.h"
#include "files/capture_file.h"
#include "resources/string_table.h"

namespace tarv {

void ExportFindResults(const FoundRows& results, const std::string& gatewayAddress,
                       UserSide& user) {
  const std::string path = user.ChooseSaveFile(CaptureSaveChoice());
  if (path.empty()) return;
  const FileResult result = WriteCaptureRows(path, gatewayAddress, results, RowNumbers::OwnNumber);
  if (result.ok) {
    user.ShowMessage(Str::SuccessfullySaved);
  } else {
    user.ShowText(WriteFailureText(path, result.created, result.reason));
  }
}

}  // namespace tarv
