#include "session/session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/capture_files.h"
#include "support/fakes.h"

namespace tarv {
namespace {

// The capture-file helpers: ReadAll, WriteAll, TempPath, kLine1 and kLine2.
using namespace test;

class SessionCommandsTest : public ::testing::Test {
 protected:
  SessionOptions Options() {
    SessionOptions options;
    options.backupFolder = TempPath("session-backup");
    options.clock = &clock;
    return options;
  }
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) {
      FrameRow row;
      row.number = std::to_string(i);
      row.direction = "Receive";
      log.AppendLoaded(row);
    }
  }
  test::FakeUser user;
  test::FakeTable table;
  test::FakeClock clock;
  Session session{user, table, Options()};
  MonitorLog& log = session.Log();
  LinkSettings& settings = session.Settings();
};

// Every command that empties or replaces the table asks first while rows are unsaved: Cancel, or
// a save that did not happen, keeps the rows and ends the command; No lets it go on; Yes saves
// first. Saved rows ask nothing.
TEST_F(SessionCommandsTest, EveryCommandThatDropsRowsAsksFirst) {
  const std::string opened = TempPath("drop-open.txt"), imported = TempPath("drop-import.log");
  WriteAll(opened, kLine1 + kLine2);
  WriteAll(imported, "(1.000000) can0 123#11\n");
  const std::vector<std::pair<std::string, std::function<bool()>>> commands = {
      {"Refresh", [&] { return session.Reset(); }},
      {"Open",
       [&] {
         user.openFiles = {opened};
         return session.Open();
       }},
      {"Import",
       [&] {
         user.openFiles = {imported};
         return session.Import().done;
       }},
      {"Start Capturing",
       [&] {
         settings.workMode = WorkMode::None;  // the link itself then fails, without a word
         settings.gatewayChosen = true;
         session.StartCapturing();
         return log.RowCount() != 4;
       }},
      {"Exit", [&] { return session.MayDropRows(); }},
  };
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(name);
    log.BeginLoad();
    AddRows(4);
    user.asked.clear();
    user.answers = {Answer::Cancel};
    EXPECT_FALSE(run());
    EXPECT_EQ(log.RowCount(), 4u);
    EXPECT_EQ(user.asked, std::vector<Str>{Str::AskSaveData});

    user.answers = {Answer::Yes};
    user.saveFiles = {""};  // the save dialog cancelled
    EXPECT_FALSE(run());
    EXPECT_EQ(log.RowCount(), 4u);

    user.answers = {Answer::Yes};
    user.saveFiles = {TempPath("drop-saved.txt")};
    EXPECT_TRUE(run());
    EXPECT_EQ(ReadAll(TempPath("drop-saved.txt")).size() > kLine1.size(), true);

    log.BeginLoad();
    AddRows(4);
    user.answers = {Answer::No};
    EXPECT_TRUE(run());
    EXPECT_EQ(user.asked.size(), 4u);
    if (name != "Exit") {
      EXPECT_NE(log.RowCount(), 4u);
    }
  }
  // Rows just opened are the file's: nothing to ask.
  user.answers = {Answer::No};
  user.openFiles = {opened};
  ASSERT_TRUE(session.Open());
  user.asked.clear();
  EXPECT_TRUE(session.MayDropRows());
  EXPECT_TRUE(user.asked.empty());
}

TEST_F(SessionCommandsTest, SaveReportsSuccessOnlyWhenEveryLineWasWritten) {
  AddRows(3);
  settings.gatewayAddress = "127.0.0.1";
  const std::string path = TempPath("My Capture.txt");
  user.saveFiles = {"", path, "/nonexistent-folder/x.txt", "/dev/full"};
  session.Save();  // cancelled
  EXPECT_TRUE(user.Messages().empty());
  EXPECT_EQ(user.choices.at(0).defaultExtension, "txt");
  EXPECT_EQ(user.choices.at(0).initialName, "Unnamed");
  EXPECT_EQ(user.choices.at(0).filters.at(0).label, "Config File (*.txt)");

  session.Save();
  EXPECT_EQ(user.caption, "Tarv - My Capture");
  EXPECT_EQ(user.Messages().back(), "Successfully Saved!");
  EXPECT_TRUE(ReadAll(path).starts_with("IP Address:127.0.0.1 "));

  session.Save();
  EXPECT_TRUE(user.Messages().back().starts_with(
      "Could not create the file:\n/nonexistent-folder/x.txt\n"));
  session.Save();
  EXPECT_TRUE(
      user.Messages().back().starts_with("Could not write the file completely:\n/dev/full\n"));
  EXPECT_EQ(user.Messages().size(), 3u);
}

TEST_F(SessionCommandsTest, OpenReplacesTheRows) {
  AddRows(2);
  settings.gatewayChosen = true;
  user.openFiles = {""};
  session.Open();  // cancelled: nothing changes
  EXPECT_EQ(log.RowCount(), 2u);
  EXPECT_TRUE(settings.gatewayChosen);

  std::string bytes = kLine1 + kLine2;
  for (int i = 0; i < 2500; ++i) bytes += std::to_string(i) + "\r\r\n";
  const std::string path = TempPath("opened.capture.txt");
  WriteAll(path, bytes);
  user.openFiles = {path};
  session.Open();
  EXPECT_EQ(log.RowCount(), 2500u);
  EXPECT_FALSE(settings.gatewayChosen);
  EXPECT_EQ(user.caption, "Tarv - opened.capture");
  EXPECT_EQ(table.refreshes.load(), 3);  // at 1000, 2000 and the end

  user.openFiles = {TempPath("missing.txt")};
  session.Open();
  EXPECT_EQ(user.Messages().back(), "Fail to open the file!\n");
  EXPECT_EQ(log.RowCount(), 0u);

  user.openFiles = {"/proc/self/mem"};  // opens, then cannot be read
  session.Open();
  EXPECT_EQ(user.Messages().back(),
            "Could not read the file completely:\n/proc/self/mem\nInput/output error");
}

TEST_F(SessionCommandsTest, StartCapturingAsksAndPicksBeforeTheLink) {
  // Unsaved rows: the question comes first, Yes saves, the log is emptied.
  AddRows(1);
  user.answers = {Answer::Yes};
  user.saveFiles = {TempPath("before-start.txt")};
  settings.workMode = WorkMode::None;
  settings.gatewayChosen = true;
  EXPECT_FALSE(session.StartCapturing());  // link mode 0 fails without a message
  EXPECT_EQ(user.asked, std::vector<Str>{Str::AskSaveData});
  EXPECT_EQ(user.Messages(), std::vector<std::string>{"Successfully Saved!"});
  EXPECT_EQ(user.caption, "Tarv - Untitled");
  EXPECT_EQ(log.RowCount(), 0u);
  EXPECT_EQ(table.setCounts, std::vector<std::uint32_t>{0});
  EXPECT_FALSE(session.Capturing());

  // Saved rows ask nothing; no gateway chosen runs the device search, and nothing opens when
  // the user picks none.
  AddRows(1);
  user.saveFiles = {TempPath("saved.txt")};
  ASSERT_TRUE(session.Save());
  settings.gatewayChosen = false;
  EXPECT_FALSE(session.StartCapturing());
  EXPECT_EQ(user.asked.size(), 1u);
  EXPECT_EQ(user.picks, 1);
  EXPECT_FALSE(session.Capturing());
}

// Open reads its file once, so a FIFO opens too: the table and the traffic views hold the same
// frames, rows recording would not write (lower-case hex) and rows that are not frames included
// or passed over as each view takes them.
TEST_F(SessionCommandsTest, OpenReadsTheFileOnceForTheTableAndTheViews) {
  std::string file = kLine1 + kLine2;
  const auto row = [](const std::string& time, const std::string& id) {
    std::string line = "0       Receive                     " + time;
    line.resize(64, ' ');
    line += id;
    line.resize(80, ' ');
    line += "Data Frame      Standard        1               AB\r\r\n";
    return line;
  };
  for (int i = 0; i < 3000; ++i) file += row(std::to_string(i) + ".000", "123");
  file += row("3000.000", "7ff");  // a frame, kept as the file has it
  file += row("3001.000", "XYZ");  // not a frame
  const std::string fifo = TempPath("open-fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::jthread writer([&] { WriteAll(fifo, file); });
  user.openFiles = {fifo};
  ASSERT_TRUE(session.Open());
  session.WaitForFileFeed();
  EXPECT_EQ(log.RowCount(), 3002u);
  const TrafficSnapshot s = session.LiveTraffic().Snapshot();
  EXPECT_EQ(s.totals.frames, 3001u);
  EXPECT_EQ(s.totals.lastNs - s.totals.firstNs, 3000'000'000'000);
  EXPECT_EQ(s.ids.size(), 2u);
  ::unlink(fifo.c_str());
}

TEST_F(SessionCommandsTest, ObserversHearEveryFrameOnTheRecordingThread) {
  std::vector<FrameRecord> frames;
  session.AddFrameObserver([&](std::span<const FrameRecord> records) {
    frames.insert(frames.end(), records.begin(), records.end());
  });
  int second = 0;
  session.AddFrameObserver([&](std::span<const FrameRecord>) { ++second; });
  session.Recording().RecordReceivedFrame(CanFrame{0x123, false, false, 1, {7}}, 99);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.id, 0x123u);
  EXPECT_EQ(frames[0].gatewayStampMs, 99u);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace tarv
