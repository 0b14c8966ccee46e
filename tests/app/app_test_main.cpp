// One QApplication for the whole GUI test binary, offscreen, with the program folder in a
// temporary place so config.ini and backups stay out of the build.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto home =
      std::filesystem::temp_directory_path() / ("tarv-app-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("TARV_HOME", home.c_str(), 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  return result;
}
