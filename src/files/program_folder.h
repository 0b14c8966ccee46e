// Where Tarv's files live.
//
//   run from the build tree:  config.ini and backup/ beside the program, as always
//   run from an install prefix (PREFIX/bin, with PREFIX/share/tarv):
//                             config.ini in $XDG_CONFIG_HOME/tarv (~/.config/tarv),
//                             backup/ in $XDG_DATA_HOME/tarv (~/.local/share/tarv)
//   TARV_HOME set:            both there (tests, portable use)
//
// The user guide and the About picture ship with the program (ShippedFile).
#pragma once

#include <filesystem>
#include <string>

namespace tarv {

// What the folders depend on, read from the process by ProgramFolders().
struct FolderInputs {
  std::filesystem::path executableFolder;
  bool installed = false;  // the executable lies in PREFIX/bin beside PREFIX/share/tarv
  std::string tarvHome, xdgConfigHome, xdgDataHome, home;
};

struct Folders {
  std::filesystem::path settings;  // holds config.ini
  std::filesystem::path data;      // holds backup/
};

// The rule above, without touching the process or the disk.
Folders ResolveFolders(const FolderInputs& inputs);

// The folders of this process; an installed program's folders are created when missing.
Folders ProgramFolders();

// TARV_HOME, or the folder of the running program.
std::filesystem::path ProgramFolder();

// The folder that holds the running executable, whatever TARV_HOME says.
std::filesystem::path ExecutableFolder();

// A file that ships with the program (the About picture, the user guide): beside the
// executable first, then in the installed data folder (../share/tarv), then in the program
// folder. Empty when none holds it.
std::filesystem::path ShippedFile(const std::string& name);

}  // namespace tarv
