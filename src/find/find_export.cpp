/*
 * Lets the user choose a path, writes the found rows that the filter passes there as a capture
 * file, and shows success or the reason for the failure. An empty path ends it without a message.
 */
#include "find/find_export.h"

#include "files/capture_commands.h"
#include "files/capture_file.h"
#include "resources/string_table.h"

namespace tarv {

void ExportFindResults(const FoundRows& results, const std::string& gatewayAddress, UserSide& user,
                       const DisplayFilter& shown) {
  const std::string path = user.ChooseSaveFile(CaptureSaveChoice());
  if (path.empty()) return;
  // Gives WriteCaptureRows a view of the chosen results without copying rows: if results 0, 3 and
  // 4 pass, position 1 reads result 3. `all` is a reference, so the results must outlive the
  // write.
  struct ShownResults {
    const FoundRows& all;
    std::vector<std::size_t> shown;
    std::size_t size() const { return shown.size(); }
    std::string_view Text(std::size_t i, Column column, ColumnBuffer& buffer) const {
      return all.Text(shown[i], column, buffer);
    }
  };
  ShownResults rows{results, {}};
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (shown.PassesAll() || shown.Passes(results.Key(i))) rows.shown.push_back(i);
  }
  const FileResult result = WriteCaptureRows(path, gatewayAddress, rows, RowNumbers::OwnNumber);
  if (result.ok) {
    user.ShowMessage(Str::SuccessfullySaved);
  } else {
    user.ShowText(WriteFailureText(path, result.created, result.reason));
  }
}

}  // namespace tarv
