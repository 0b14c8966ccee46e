// The transmission engine: a send entry becomes batches of gateway records, optionally with
// the identifier and the data counting up from frame to frame, written to the gateway, recorded
// as "Send" rows, repeated with the entry's interval; a whole list the same way.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/can_frame.h"
#include "core/frame_row.h"
#include "core/recording.h"
#include "core/table_side.h"
#include "net/stop_signal.h"

namespace tarv {

inline constexpr std::size_t kMaxBatchFrames = 100;

// The dialog's entry when it opens: one standard data frame 1 with 11 22 .. 88.
FrameRow DefaultSendEntry();

// An entry's numbers, read once by the entry's rules.
struct SendPlan {
  std::uint32_t id = 0;
  bool extended = false, remote = false, idIncrements = false, dataIncrements = false;
  std::uint8_t lengthField = 0;  // the low eight bits of the data length
  std::uint64_t data = 0;        // D0 in the top byte
  std::int64_t frameCount = 0, sendTimes = 0, intervalMs = 0;

  static SendPlan From(const FrameRow& entry);
  // Frame k of a batch, as its record carries it.
  CanFrame FrameAt(std::uint32_t k) const;
};

// How long a sending may go without a table refresh, and how long a closing dialog waits for
// its worker.
inline constexpr std::chrono::milliseconds kSendRefreshPeriod{700};
inline constexpr std::chrono::milliseconds kCloseWait{1000};

// What the Send CAN Frame dialog and its worker share; a worker that outlives the dialog
// touches only this. Every method may be called from either side; none holds a lock on return.
class TransmissionState {
 public:
  FrameRow Entry() const;
  void SetEntry(FrameRow entry);
  // Changes the entry in one hold of the lock.
  void EditEntry(const std::function<void(FrameRow&)>& edit);

  std::vector<FrameRow> List() const;
  std::size_t ListSize() const;
  std::optional<FrameRow> ListEntry(std::size_t index) const;  // none past the end
  void SetList(std::vector<FrameRow> list);
  void AddEntryToList();
  void EraseFromList(std::size_t index);
  std::string ListTimes() const;
  void SetListTimes(std::string times);

  // The stop: asked for by the dialog, seen by the worker, and it ends an interval early.
  void RequestStop() { stop_.Request(); }
  bool StopRequested() const { return stop_.Requested(); }
  const net::StopSignal& Stop() const { return stop_; }
  // A closing dialog: the worker stops refreshing the table it is leaving.
  void SetClosing() { closing_ = true; }
  bool Closing() const { return closing_.load(); }

  bool WorkerDone() const;
  // Waits until the worker has ended, at most `limit`; true when it has.
  bool WaitForWorker(std::chrono::milliseconds limit) const;

 private:
  friend class Transmitter;
  void BeginWork();  // a new worker: no stop, not done
  void EndWork();

  mutable std::mutex mutex_;
  mutable std::condition_variable workerEnded_;
  FrameRow entry_ = DefaultSendEntry();
  std::vector<FrameRow> list_;
  std::string listTimes_ = "1";
  bool workerDone_ = true;
  std::atomic<bool> closing_{false};
  net::StopSignal stop_;
};

// How a sending ended.
enum class SendingEnd {
  Done,
  Stopped,
  LinkLost,       // a write failed before a record was cut: the link is as it was
  WriteCut,       // a write stopped inside a record: the link was closed, the stream is misframed
  LogUnreadable,  // a replay's log could not be read again
};

// Runs sendings on a worker thread. `write` puts records on the link and gives how many bytes
// went; `ended` runs on the worker as its last act.
class Transmitter {
 public:
  using Write = std::function<std::size_t(std::span<const std::uint8_t>)>;
  Transmitter(std::shared_ptr<TransmissionState> state, Write write, Recorder& recorder,
              TableSide& table, std::function<void(SendingEnd)> ended);
  ~Transmitter();

  void StartSending(bool listMode);
  void RequestStop();
  // The dialog closes: stop, and wait for the worker about a second at most.
  void CloseWait();
  bool Sending() const { return !state_->WorkerDone(); }
  // Waits for the sending under way to end by itself.
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

 private:
  using Outcome = SendingEnd;
  void Worker(bool listMode);
  Outcome SendList();
  Outcome SendEntry(const FrameRow& entry);
  bool Stopped() const { return state_->StopRequested(); }
  void Refresh();

  std::shared_ptr<TransmissionState> state_;
  Write write_;
  Recorder& recorder_;
  TableSide& table_;
  std::function<void(SendingEnd)> ended_;
  std::jthread worker_;
};

}  // namespace tarv
