// The transmission engine: a send entry becomes batches of gateway records, optionally with
// the identifier and the data counting up from frame to frame, written to the gateway, recorded
// as "Send" rows, repeated with the entry's interval; a whole list the same way.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// What the Send CAN Frame dialog and its worker share; a worker that outlives the dialog
// touches only this.
struct TransmissionState {
  std::mutex listMutex;  // guards sendingList and listSendingTimes
  FrameRow singleEntry = DefaultSendEntry();
  std::vector<FrameRow> sendingList;
  std::string listSendingTimes = "1";
  std::atomic<bool> listMode{false};
  std::atomic<bool> stopSending{false};
  std::atomic<bool> workerDone{true};
  std::atomic<bool> dialogClosing{false};
  net::StopSignal wake;  // ends an interval early when a stop comes
};

// How a sending ended.
enum class SendingEnd {
  Done,
  Stopped,
  LinkLost,  // a write failed before a record was cut: the link is as it was
  WriteCut,  // a write stopped inside a record: the link was closed, the stream is misframed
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
  bool Sending() const { return !state_->workerDone.load(); }
  // Waits for the sending under way to end by itself.
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

 private:
  using Outcome = SendingEnd;
  void Worker();
  Outcome SendList();
  Outcome SendEntry(const FrameRow& entry);
  bool Stopped() const { return state_->stopSending.load(); }
  void Refresh();

  std::shared_ptr<TransmissionState> state_;
  Write write_;
  Recorder& recorder_;
  TableSide& table_;
  std::function<void(SendingEnd)> ended_;
  std::jthread worker_;
};

}  // namespace tarv
