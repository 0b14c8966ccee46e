// Pieces the end-to-end figure programs share.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/clock.h"
#include "core/monitor_log.h"
#include "core/recording.h"
#include "core/table_side.h"
#include "core/user_side.h"
#include "gateway_sim.h"
#include "link/gateway_frame.h"
#include "session/session.h"

namespace tarv::bench {

class NoTable final : public TableSide {
 public:
  void SetTableRowCount(std::uint32_t) override {}
  void RefreshTable() override {}
};

class SilentUser final : public UserSide {
 public:
  void ShowMessage(Str id) override { std::fprintf(stderr, "message %d\n", static_cast<int>(id)); }
  void ShowText(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  Answer Ask(Str) override { return Answer::No; }
  void SetCaption(const std::string&) override {}
  void RunRestartWait() override {}
  bool PickGateway() override { return false; }
  std::string ChooseSaveFile(const FileChoice&) override { return {}; }
  std::string ChooseOpenFile(const FileChoice&) override { return openFile; }

  std::string openFile;  // what Open is given
};

// Counts the rows of each retired sequence and frees it at once.
class CountingBackup final : public BackupStarter {
 public:
  void StartBackup(MonitorLog& log, int index) override {
    rows += log.RetiredRows(index).size();
    log.FinishBackup(index);
  }
  std::uint64_t rows = 0;
};

// A session whose retired sequences are counted, or written to backups in `folder`.
inline SessionOptions RetiredTo(BackupStarter& backup) {
  SessionOptions options;
  options.retiredRows = &backup;
  return options;
}
inline SessionOptions BackupIn(const std::filesystem::path& folder) {
  SessionOptions options;
  options.backupFolder = folder;
  return options;
}

// A session whose retired sequences are counted, capturing from `sim` over TCP.
struct SimSession {
  explicit SimSession(const sim::GatewaySim& sim) {
    session.Log().SetLineLimit("1000000");
    session.Settings() = {
        "127.0.0.1", std::to_string(sim.DataPort()), "", WorkMode::TcpServer, false, true};
  }
  NoTable table;
  CountingBackup backup;
  SilentUser user;
  Session session{user, table, RetiredTo(backup)};
};

inline sim::SimOptions LoopbackSim() {
  sim::SimOptions o;
  o.discoveryBind = "127.0.0.1";
  o.discoveryPort = o.configPort = o.dataPort = 0;
  return o;
}

inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A capture as a day on a bus gives it: random frames, one in seven sent, one in ten with a
// detailed time stamp.
inline void RecordVariedFrames(MonitorLog& log, int frames) {
  NoTable table;
  CountingBackup backup;
  SystemClock clock;
  Recorder recorder(log, table, backup, clock);
  sim::FrameGenerator generator(sim::PatternKind::Random, 7);
  for (int i = 0; i < frames; ++i) {
    recorder.SetTimeDisplayFormat(i % 10 == 0 ? TimeDisplayFormat::Detailed
                                              : TimeDisplayFormat::Interval);
    if (i % 7 == 0) {
      const CanFrame frame = generator.Next();
      recorder.RecordSentFrames({&frame, 1});
    } else {
      recorder.RecordReceivedFrame(generator.Next());
    }
  }
}

}  // namespace tarv::bench
