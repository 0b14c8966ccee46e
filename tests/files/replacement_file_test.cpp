#include "files/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/capture_files.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;

class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("replacement-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Writes `text` through a ReplacementFile at `target` and commits it.
  void Replace(const fs::path& target, const std::string& text) {
    ReplacementFile file(target.string());
    std::string error;
    ASSERT_TRUE(file.Create(error)) << error;
    std::ofstream(file.TempPath(), std::ios::binary | std::ios::trunc) << text;
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  fs::path dir;
};

TEST_F(ReplacementFileTest, AReplacedFileKeepsItsModeAndALinkItsPlace) {
  const fs::path target = dir / "out.txt";
  test::WriteAll(target.string(), "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  Replace(target, "new");
  EXPECT_EQ(test::ReadAll(target.string()), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A link is followed: its target gets the new text and the link stays a link.
  fs::create_directories(dir / "real");
  test::WriteAll((dir / "real" / "file.txt").string(), "old");
  fs::create_symlink("real/file.txt", dir / "link.txt");
  Replace(dir / "link.txt", "through the link");
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(test::ReadAll((dir / "real" / "file.txt").string()), "through the link");
  // A dangling link is followed to the name it gives.
  fs::create_symlink("later.txt", dir / "dangling.txt");
  Replace(dir / "dangling.txt", "made");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
  EXPECT_EQ(test::ReadAll((dir / "later.txt").string()), "made");
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
}

// A FIFO (like a device or a terminal) is written into: it stays what it is.
TEST_F(ReplacementFileTest, ANonRegularTargetIsWrittenIntoDirectly) {
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::jthread reader([&] { received = test::ReadAll(fifo.string()); });
  {
    ReplacementFile file(fifo.string());
    std::string error;
    ASSERT_TRUE(file.Create(error)) << error;
    EXPECT_TRUE(file.Direct());
    EXPECT_EQ(file.TempPath(), fifo.string());
    std::ofstream(file.TempPath(), std::ios::binary) << "through the pipe";
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace tarv
