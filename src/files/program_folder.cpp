/*
 * Works out where settings, data and shipped files lie, from the executable's place and the
 * environment. ProgramFolders gathers the inputs, lets ResolveFolders decide, then creates the
 * folders only for an installed program without TARV_HOME. ShippedFile searches separately,
 * through ExecutableFolder and ProgramFolder. Nothing is cached, so each call looks at the process
 * and disk again.
 */
#include "files/program_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tarv {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool Installed(const std::filesystem::path& executableFolder) {
  // With the error code, a failed lookup counts as not installed instead of throwing. For /usr/bin
  // the folder tested is /usr/share/tarv.
  std::error_code error;
  return executableFolder.filename() == "bin" &&
         std::filesystem::is_directory(executableFolder.parent_path() / "share" / "tarv", error);
}

// An XDG base directory: the variable when it holds an absolute path, else HOME's default.
std::filesystem::path BaseDirectory(const std::string& variable, const std::string& home,
                                    const char* fallback) {
  if (!variable.empty() && std::filesystem::path(variable).is_absolute()) return variable;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

Folders ResolveFolders(const FolderInputs& in) {
  // Tested first, so TARV_HOME wins over an installed layout too.
  if (!in.tarvHome.empty()) return {in.tarvHome, in.tarvHome};
  if (!in.installed) return {in.executableFolder, in.executableFolder};
  return {BaseDirectory(in.xdgConfigHome, in.home, ".config") / "tarv",
          BaseDirectory(in.xdgDataHome, in.home, ".local/share") / "tarv"};
}

Folders ProgramFolders() {
  FolderInputs in;
  in.executableFolder = ExecutableFolder();
  in.installed = Installed(in.executableFolder);
  in.tarvHome = Variable("TARV_HOME");
  in.xdgConfigHome = Variable("XDG_CONFIG_HOME");
  in.xdgDataHome = Variable("XDG_DATA_HOME");
  in.home = Variable("HOME");
  // An unset and an empty HOME look the same here; both fall back to the user's entry in the
  // password database.
  if (in.home.empty()) {
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr) in.home = user->pw_dir;
  }
  const Folders folders = ResolveFolders(in);
  if (in.installed && in.tarvHome.empty()) {
    std::error_code error;  // a folder that cannot be made is reported by whoever writes there
    std::filesystem::create_directories(folders.settings, error);
    std::filesystem::create_directories(folders.data, error);
  }
  return folders;
}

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
  // The first hit wins. The last folder differs from the first only when TARV_HOME is set, or if
  // the executable's link can't be read consistently.
  for (const auto& folder : {beside, beside.parent_path() / "share" / "tarv", ProgramFolder()}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / name, error)) return folder / name;
  }
  return {};
}

}  // namespace tarv
