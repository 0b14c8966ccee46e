// A receive thread and a send thread record while the table reads texts and the line limit
// retires sequences to a backup running on threads of its own. Run under TSan too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/recording.h"
#include "link/gateway_frame.h"
#include "support/fakes.h"

namespace tarv {
namespace {

// Backs up on a thread per retired sequence, as the real backup does.
class ThreadedBackup final : public BackupStarter {
 public:
  ~ThreadedBackup() override { threads_.clear(); }
  void StartBackup(MonitorLog& log, int index) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, &log, index] {
      const RowSequence& rows = log.RetiredRows(index);
      std::vector<FrameRow> copy;
      for (std::size_t i = 0; i < rows.size(); ++i) copy.push_back(rows.Row(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow disk
      {
        std::lock_guard lock(mutex_);
        sequences_.push_back(std::move(copy));
      }
      log.FinishBackup(index);
    });
  }
  std::vector<std::vector<FrameRow>> Sequences() {
    std::lock_guard lock(mutex_);
    return sequences_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<FrameRow>> sequences_;
  std::vector<std::jthread> threads_;
};

TEST(RecordingConcurrency, NoRowLostNorInterleaved) {
  constexpr int kReceived = 20000, kBatches = 500, kBatchSize = 7;
  MonitorLog log;
  log.SetLineLimit("1000");
  test::FakeTable table;
  ThreadedBackup backup;
  SystemClock clock;
  Recorder recorder(log, table, backup, clock);

  std::atomic<bool> done{false};
  std::jthread reader([&] {
    std::string text;
    while (!done) {
      const std::uint32_t n = log.RowCount();
      for (std::uint32_t i = 0; i < n && i < 50; ++i) log.RowText(n - 1 - i, Column::Data, text);
    }
  });
  {
    std::jthread receiver([&] {
      for (int i = 0; i < kReceived; ++i) {
        recorder.RecordReceivedFrame(CanFrame{0x100, false, false, 1, {1}});
      }
    });
    std::jthread sender([&] {
      std::vector<CanFrame> batch;
      for (int k = 0; k < kBatchSize; ++k) {
        batch.push_back(CanFrame{static_cast<std::uint32_t>(0x200 + k), false, false, 0, {}});
      }
      for (int b = 0; b < kBatches; ++b) recorder.RecordSentFrames(batch);
    });
  }
  log.WaitForBackups();
  done = true;

  std::vector<std::vector<FrameRow>> all = backup.Sequences();
  {
    auto locked = log.Lock();
    auto& last = all.emplace_back();
    for (std::size_t i = 0; i < locked.ActiveRows().size(); ++i) {
      last.push_back(locked.ActiveRows().Row(i));
    }
  }
  std::size_t total = 0, received = 0, sent = 0;
  for (const auto& sequence : all) {
    total += sequence.size();
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      ASSERT_EQ(sequence[i].number, std::to_string(i));
      if (sequence[i].direction == "Receive") {
        ++received;
      } else {
        ++sent;
        // A batch's rows follow each other, unless a swap falls between them.
        const std::uint32_t k = std::stoul(sequence[i].canId, nullptr, 16) - 0x200;
        if (k > 0 && i > 0) {
          ASSERT_EQ(sequence[i - 1].canId, FormatCanId(0x200 + k - 1));
        }
      }
    }
  }
  EXPECT_EQ(received, std::size_t{kReceived});
  EXPECT_EQ(sent, std::size_t{kBatches * kBatchSize});
  EXPECT_EQ(total, received + sent);
  EXPECT_GE(all.size(), 20u);
}

}  // namespace
}  // namespace tarv
