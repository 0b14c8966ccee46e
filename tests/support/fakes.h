// Test doubles for the engine's outward interfaces.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/monitor_log.h"
#include "core/table_side.h"

namespace tarv::test {

// Time stands still until a test moves it. Advance changes the monotonic reading alone, so a test
// that needs a later local time sets `local` itself.
class FakeClock final : public Clock {
 public:
  LocalDateTime LocalNow() override { return local; }
  std::int64_t MonotonicMs() override { return monotonicMs; }
  void Advance(std::int64_t ms) { monotonicMs += ms; }

  LocalDateTime local{2024, 3, 7, 9, 5, 2, 45};
  std::int64_t monotonicMs = 1'000'000;
};

class FakeTable final : public TableSide {
 public:
  void SetTableRowCount(std::uint32_t rows) override {
    std::lock_guard lock(mutex);
    // Calls are kept in order, so a test can compare the whole history: a single reset to no rows
    // gives {0}.
    setCounts.push_back(rows);
  }
  void RefreshTable() override { ++refreshes; }

  std::mutex mutex;
  std::vector<std::uint32_t> setCounts;
  // Atomic, so a test can read it without taking the mutex, unlike setCounts.
  std::atomic<int> refreshes{0};
};

// Records the retired sequences it is handed. With `finishAtOnce` it keeps their rows and
// frees the sequence at once; otherwise the test finishes them with Finish().
class FakeBackup final : public BackupStarter {
 public:
  explicit FakeBackup(bool finishAtOnce = true) : finishAtOnce_(finishAtOnce) {}

  // The mutex stays held while Take calls back into the log, and it is not recursive: FinishBackup
  // must not lead to another StartBackup on the same thread before it returns.
  void StartBackup(MonitorLog& log, int index) override {
    std::lock_guard lock(mutex);
    started.push_back(index);
    if (finishAtOnce_) Take(log, index);
  }
  void Finish(MonitorLog& log, int index) {
    std::lock_guard lock(mutex);
    Take(log, index);
  }
  // Counts only sequences already taken. With `finishAtOnce` off, an index shows up in `started`
  // at once, but its rows count here only after Finish.
  std::size_t RowsBackedUp() {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& s : sequences) n += s.size();
    return n;
  }

  std::mutex mutex;
  std::vector<int> started;
  std::vector<std::vector<FrameRow>> sequences;

 private:
  // The caller holds the mutex. The rows are copied out before FinishBackup, because that call
  // frees the sequence and `retired` must not be read after it.
  void Take(MonitorLog& log, int index) {
    auto& rows = sequences.emplace_back();
    const RowSequence& retired = log.RetiredRows(index);
    for (std::size_t i = 0; i < retired.size(); ++i) rows.push_back(retired.Row(i));
    log.FinishBackup(index);
  }
  bool finishAtOnce_;
};

}  // namespace tarv::test

#include <deque>
#include <string>

#include "core/user_side.h"
#include "resources/string_table.h"

namespace tarv::test {

// Answers questions from a script (No when it runs dry) and records what was shown.
class FakeUser final : public UserSide {
 public:
  void ShowMessage(Str id) override { Shown(std::string(StringText(id))); }
  void ShowText(const std::string& text) override { Shown(text); }
  Answer Ask(Str id) override {
    // The hook runs before the lock is taken, so it may call Messages() or supply the very answer
    // that is popped below.
    if (onAsk) onAsk(id);
    std::lock_guard lock(mutex);
    asked.push_back(id);
    if (answers.empty()) return Answer::No;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void SetCaption(const std::string& text) override {
    std::lock_guard lock(mutex);
    caption = text;
  }
  void RunRestartWait() override {
    ++restartWaits;
    if (onRestartWait) onRestartWait();
  }
  bool PickGateway() override {
    ++picks;
    return pick ? pick() : false;
  }
  std::string ChooseSaveFile(const FileChoice& choice) override {
    std::lock_guard lock(mutex);
    choices.push_back(choice);
    return Next(saveFiles);
  }
  std::string ChooseOpenFile(const FileChoice& choice) override {
    std::lock_guard lock(mutex);
    choices.push_back(choice);
    return Next(openFiles);
  }

  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex);
    return messages;
  }

  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<Str> asked;
  std::deque<Answer> answers;
  std::string caption;
  int picks = 0;
  int restartWaits = 0;
  std::function<void()> onRestartWait;
  std::function<void(Str)> onAsk;  // runs before the answer is given (a user who takes time)
  std::function<bool()> pick;
  std::function<void(const std::string&)> onShow;
  std::deque<std::string> saveFiles, openFiles;  // empty answers: cancelled
  std::vector<FileChoice> choices;

 private:
  // The caller holds the mutex. A script that has run dry and a scripted empty name both give an
  // empty string, so both count as a cancelled dialog.
  static std::string Next(std::deque<std::string>& files) {
    if (files.empty()) return {};
    std::string f = std::move(files.front());
    files.pop_front();
    return f;
  }
  void Shown(std::string text) {
    // The text is stored only after the hook returns, so Messages() called inside the hook does
    // not hold it yet.
    if (onShow) onShow(text);  // while the box would be open
    std::lock_guard lock(mutex);
    messages.push_back(std::move(text));
  }
};

}  // namespace tarv::test
