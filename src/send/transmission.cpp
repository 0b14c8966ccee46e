/*
 * Sends entries to the gateway from a worker thread while other threads may edit them.
 * TransmissionState keeps the entry, the list and the worker's status behind one mutex and hands
 * out copies, so the worker does not hold that lock while it writes. StartSending starts Worker,
 * which calls SendEntry directly or through SendList; each entry becomes a SendPlan, whose frames
 * are encoded in batches, written and then recorded. A stop request is looked at before each frame
 * and after each sending. The outcome travels back up to Worker, which marks the work as ended and
 * then calls ended_.
 */
#include "send/transmission.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>

#include "core/text_rules.h"
#include "link/gateway_frame.h"
#include "net/big_endian.h"
#include "resources/string_table.h"

namespace tarv {

// Type and format come from the string table because SendPlan::From compares with those texts. The
// identifier has eight digits but the value 1, so it fits the standard type.
FrameRow DefaultSendEntry() {
  FrameRow entry;
  entry.sendFormat = std::string(StringText(Str::SendFormatNormal));
  entry.idType = std::string(StringText(Str::Standard));
  entry.frameFormat = std::string(StringText(Str::DataFrame));
  entry.canId = std::string("00000001");
  entry.dataLength = std::string("08");
  entry.data = std::string("11 22 33 44 55 66 77 88");
  entry.frameCount = std::string("1");
  entry.sendTimes = std::string("1");
  entry.timeText = std::string("10");
  return entry;
}

SendPlan SendPlan::From(const FrameRow& e) {
  SendPlan plan;
  plan.extended = e.idType == StringText(Str::Extended);
  plan.remote = e.frameFormat == StringText(Str::RemoteFrame);
  plan.id = static_cast<std::uint32_t>(HexValue32(e.canId));
  const std::int32_t length = DecimalValue32(e.dataLength);
  // Keeps the low eight bits of the number typed, while the copy below is clamped: a length of 9
  // stays 9 here and copies 8 bytes.
  plan.lengthField = static_cast<std::uint8_t>(length);
  const auto bytes = DataBytesValue(e.data);
  // The bytes beyond the length are sent as zero.
  std::array<std::uint8_t, 8> shown{};
  std::copy_n(bytes.begin(), std::clamp(length, 0, 8), shown.begin());
  // Read as one big-endian number, D0 highest, so that FrameAt can count the data up with a single
  // addition.
  plan.data = net::ReadBigEndian(shown.data(), 8);
  plan.idIncrements = e.idIncrements != 0;
  plan.dataIncrements = e.dataIncrements != 0;
  plan.frameCount = DecimalValue(e.frameCount);
  plan.sendTimes = DecimalValue(e.sendTimes);
  plan.intervalMs = std::max<std::int64_t>(0, DecimalValue(e.timeText));  // negative counts as 0
  return plan;
}

// k counts from the start of the sending, not of the batch, so increments run on across writes and
// start again with the next sending. With data increments, data ending 77 FF and k = 1 gives 78
// 00; past all FF it wraps to zero.
CanFrame SendPlan::FrameAt(std::uint32_t k) const {
  CanFrame frame;
  frame.extended = extended;
  frame.remote = remote;
  frame.length = lengthField;              // the record carries all eight bits, as typed
  frame.id = id + (idIncrements ? k : 0);  // not masked
  const std::uint64_t value = data + (dataIncrements ? k : 0);  // carries run from D7 to D0
  net::WriteBigEndian(frame.data.data(), value, 8);
  return frame;
}

FrameRow TransmissionState::Entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

void TransmissionState::SetEntry(FrameRow entry) {
  std::lock_guard lock(mutex_);
  entry_ = std::move(entry);
}

// The edit runs with the lock held, so other users of the state wait for it, and calling back into
// this object from it would lock mutex_ a second time.
void TransmissionState::EditEntry(const std::function<void(FrameRow&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(entry_);
}

std::vector<FrameRow> TransmissionState::List() const {
  std::lock_guard lock(mutex_);
  return list_;
}

std::size_t TransmissionState::ListSize() const {
  std::lock_guard lock(mutex_);
  return list_.size();
}

std::optional<FrameRow> TransmissionState::ListEntry(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= list_.size()) return std::nullopt;
  return list_[index];
}

void TransmissionState::SetList(std::vector<FrameRow> list) {
  std::lock_guard lock(mutex_);
  list_ = std::move(list);
}

void TransmissionState::AddEntryToList() {
  std::lock_guard lock(mutex_);
  list_.push_back(entry_);
}

void TransmissionState::EraseFromList(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < list_.size()) list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::string TransmissionState::ListTimes() const {
  std::lock_guard lock(mutex_);
  return listTimes_;
}

void TransmissionState::SetListTimes(std::string times) {
  std::lock_guard lock(mutex_);
  listTimes_ = std::move(times);
}

bool TransmissionState::WorkerDone() const {
  std::lock_guard lock(mutex_);
  return workerDone_;
}

bool TransmissionState::WaitForWorker(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return workerEnded_.wait_for(lock, limit, [this] { return workerDone_; });
}

// Runs on the starting thread before the new worker exists, so a stop requested after StartSending
// returns is not wiped out by the clear.
void TransmissionState::BeginWork() {
  stop_.Clear();
  std::lock_guard lock(mutex_);
  workerDone_ = false;
}

void TransmissionState::EndWork() {
  {
    std::lock_guard lock(mutex_);
    workerDone_ = true;
  }
  workerEnded_.notify_all();
}

Transmitter::Transmitter(std::shared_ptr<TransmissionState> state, Write write, Recorder& recorder,
                         TableSide& table, std::function<void(SendingEnd)> ended)
    : state_(std::move(state)),
      write_(std::move(write)),
      recorder_(recorder),
      table_(table),
      ended_(std::move(ended)) {}

// Joins without a time limit, because the worker uses this object's members until it returns.
Transmitter::~Transmitter() {
  state_->SetClosing();
  RequestStop();
  if (worker_.joinable()) worker_.join();
}

void Transmitter::StartSending(bool listMode) {
  if (!state_->WorkerDone()) return;  // one worker at a time
  // The last worker may have marked its work as ended and still be inside ended_; the join waits
  // for that. ended_ must therefore not call StartSending itself, as the thread would be joining
  // itself.
  if (worker_.joinable()) worker_.join();
  state_->BeginWork();
  worker_ = std::jthread([this, listMode] { Worker(listMode); });
}

void Transmitter::RequestStop() { state_->RequestStop(); }

// Waits at most kCloseWait and ignores the result, so closing can go on with the worker still
// running; the destructor does the final join.
void Transmitter::CloseWait() {
  state_->SetClosing();
  RequestStop();
  state_->WaitForWorker(kCloseWait);
}

void Transmitter::Refresh() {
  if (!state_->Closing()) table_.RefreshTable();
}

void Transmitter::Worker(bool listMode) {
  // Intervals of a millisecond should last a millisecond, not the kernel's default slack more.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  Outcome outcome = Outcome::Done;
  if (listMode) {
    // Read once, so a change of the number during the run has no effect, while SendList fetches
    // the entries afresh in each round.
    const std::int64_t times = DecimalValue(state_->ListTimes());
    for (std::int64_t t = 0; t < times && !Stopped() && outcome == Outcome::Done; ++t) {
      outcome = SendList();
    }
  } else {
    outcome = SendEntry(state_->Entry());  // edits made meanwhile apply to the next Send
  }
  state_->EndWork();
  if (ended_) ended_(outcome);
}

Transmitter::Outcome Transmitter::SendList() {
  const std::size_t count = state_->ListSize();
  for (std::size_t i = 0; i < count; ++i) {
    if (Stopped()) {
      Refresh();
      return Outcome::Stopped;
    }
    const std::optional<FrameRow> entry = state_->ListEntry(i);
    if (!entry) return Outcome::Done;  // the list got shorter
    const Outcome outcome = SendEntry(*entry);
    if (outcome != Outcome::Done) return outcome;
  }
  return Outcome::Done;
}

Transmitter::Outcome Transmitter::SendEntry(const FrameRow& entry) {
  const SendPlan plan = SendPlan::From(entry);
  std::array<std::uint8_t, kMaxBatchFrames * kGatewayFrameSize> buffer{};
  std::array<CanFrame, kMaxBatchFrames> sent{};
  std::chrono::milliseconds sinceRefresh{0};
  // The interval is the period from one sending to the next: the time the writing took counts
  // towards it, so a 1 ms interval gives a thousand sendings a second.
  auto next = std::chrono::steady_clock::now();
  for (std::int64_t r = 0; r < plan.sendTimes; ++r) {
    // A count above the batch's 100 records goes out in several writes, so every frame leaves.
    for (std::int64_t first = 0; first < plan.frameCount; first += kMaxBatchFrames) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(kMaxBatchFrames, plan.frameCount - first));
      for (std::size_t k = 0; k < n; ++k) {
        if (Stopped()) {
          Refresh();
          return Outcome::Stopped;
        }
        EncodeGatewayFrame(
            plan.FrameAt(static_cast<std::uint32_t>(first + static_cast<std::int64_t>(k))),
            buffer.data() + k * kGatewayFrameSize);
      }
      const std::span<const std::uint8_t> batch(buffer.data(), n * kGatewayFrameSize);
      // Only frames that left are recorded as sent: exactly the whole records written, as the
      // gateway reads them.
      const std::size_t written = std::min(write_(batch), batch.size());
      const std::size_t whole = written / kGatewayFrameSize;
      for (std::size_t k = 0; k < whole; ++k)
        sent[k] = DecodeGatewayFrame(buffer.data() + k * kGatewayFrameSize);
      recorder_.RecordSentFrames(std::span<const CanFrame>(sent.data(), whole));
      if (written < batch.size()) {
        Refresh();
        // A cut inside a record is told apart from a stop on a record boundary, which includes
        // nothing written at all.
        return written % kGatewayFrameSize != 0 ? Outcome::WriteCut : Outcome::LinkLost;
      }
    }
    if (Stopped()) {
      Refresh();
      return Outcome::Stopped;
    }
    next += std::chrono::milliseconds(plan.intervalMs);
    const auto now = std::chrono::steady_clock::now();
    // With a 10 ms interval, a writing of 3 ms leaves a wait of 7. One of 25 ms leaves none, and
    // the next period starts from now.
    if (next < now) next = now;  // a late sending does not make the next ones hurry
    if (plan.intervalMs > 0 && !net::SleepUnlessStopped(state_->Stop(), next - now)) {
      Refresh();
      return Outcome::Stopped;
    }
    // Adds up nominal intervals, not measured time. With interval 0 the sum stays 0 and the table
    // is refreshed only when the sending ends.
    sinceRefresh += std::chrono::milliseconds(plan.intervalMs);
    if (sinceRefresh > kSendRefreshPeriod) {
      Refresh();
      sinceRefresh = std::chrono::milliseconds(0);
    }
  }
  Refresh();
  return Outcome::Done;
}

}  // namespace tarv
