// The folder of the running program, where the backup folder, config.ini and the user guide
// live. TARV_HOME overrides it (tests, installed builds).
#pragma once

#include <filesystem>
#include <string>

namespace tarv {

std::filesystem::path ProgramFolder();

// The folder that holds the running executable, whatever TARV_HOME says.
std::filesystem::path ExecutableFolder();

// A file that ships with the program (the About picture, the user guide): beside the
// executable first, then in the installed data folder (../share/tarv), then in the program
// folder. Empty when none holds it.
std::filesystem::path ShippedFile(const std::string& name);

}  // namespace tarv
