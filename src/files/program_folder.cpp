#include "files/program_folder.h"

#include <cstdlib>
#include <system_error>

namespace tarv {

std::filesystem::path ProgramFolder() {
  if (const char* home = std::getenv("TARV_HOME"); home != nullptr && *home != '\0') return home;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace tarv
