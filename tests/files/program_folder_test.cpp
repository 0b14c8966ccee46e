/*
 * Checks how ResolveFolders picks the folder for settings and the folder for data. A set TARV_HOME
 * wins for both, whether or not the program is installed. Without it, a build tree keeps both
 * beside the program, and an install uses the XDG bases or, failing those, the defaults under the
 * home folder.
 */
#include "files/program_folder.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(ProgramFolders, WhereSettingsAndBackupsLive) {
  const struct {
    const char* what;
    // Filled by position: program folder, installed or not, TARV_HOME, XDG config base, XDG data
    // base, home folder.
    FolderInputs in;
    const char* settings;
    const char* data;
  } cases[] = {
      {"build tree",
       {"/src/build/app", false, "", "/x/config", "/x/data", "/home/u"},
       "/src/build/app",
       "/src/build/app"},
      {"installed, XDG unset",
       {"/usr/bin", true, "", "", "", "/home/u"},
       "/home/u/.config/tarv",
       "/home/u/.local/share/tarv"},
      {"installed, XDG set",
       {"/usr/bin", true, "", "/x/config", "/x/data", "/home/u"},
       "/x/config/tarv",
       "/x/data/tarv"},
      // An XDG variable that holds a relative path is ignored, as the base directories require.
      {"installed, XDG relative",
       {"/opt/tarv/bin", true, "", "rel/config", "", "/home/u"},
       "/home/u/.config/tarv",
       "/home/u/.local/share/tarv"},
      {"TARV_HOME over an install",
       {"/usr/bin", true, "/tmp/t", "/x/config", "/x/data", "/home/u"},
       "/tmp/t",
       "/tmp/t"},
      {"TARV_HOME over a build tree",
       {"/src/build/app", false, "/tmp/t", "", "", "/home/u"},
       "/tmp/t",
       "/tmp/t"},
  };
  for (const auto& c : cases) {
    const Folders folders = ResolveFolders(c.in);
    EXPECT_EQ(folders.settings, c.settings) << c.what;
    EXPECT_EQ(folders.data, c.data) << c.what;
  }
}

}  // namespace
}  // namespace tarv
