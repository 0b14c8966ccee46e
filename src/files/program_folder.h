// The folder of the running program, where the backup folder, config.ini and the user guide
// live. TARV_HOME overrides it (tests, installed builds).
#pragma once

#include <filesystem>

namespace tarv {

std::filesystem::path ProgramFolder();

}  // namespace tarv
