#include "files/program_folder.h"

#include <cstdlib>
#include <system_error>

namespace tarv {

std::filesystem::path ProgramFolder() {
  if (const char* home = std::getenv("TARV_HOME"); home != nullptr && *home != '\0') return home;
  return ExecutableFolder();
}

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

std::filesystem::path ShippedFile(const std::string& name) {
  const std::filesystem::path beside = ExecutableFolder();
  for (const auto& folder : {beside, beside.parent_path() / "share" / "tarv", ProgramFolder()}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / name, error)) return folder / name;
  }
  return {};
}

}  // namespace tarv
