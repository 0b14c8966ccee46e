/*
 * Keeps the undecoded frames of each known message and decodes them only when a signal is read, so
 * one picked late still has its past. Add appends under the mutex. Read starts at a caller's
 * position and gives the next one, which holds only while Generation stays the same. ReduceMinMax
 * then thins such samples and touches no shared state.
 */
#include "dbc/signal_history.h"

#include <algorithm>

namespace tarv {
namespace {

// The flag sits in bit 32, above the whole identifier, so standard and extended 0x100 get separate
// lists.
std::uint64_t KeyOf(bool extended, std::uint32_t id) {
  return (std::uint64_t{extended} << 32) | id;
}

}  // namespace

// The decoder must not be null: it is dereferenced here and in Add and Read.
void SignalHistory::SetDecoder(std::shared_ptr<const DbcDecoder> decoder) {
  std::lock_guard lock(mutex_);
  decoder_ = std::move(decoder);
  active_ = !decoder_->Empty();
  frames_.clear();
  total_ = 0;
  haveOrigin_ = false;
  ++generation_;
}

void SignalHistory::Add(const CanFrame& frame, std::int64_t timeNs) {
  // Read without the mutex, so frames cost no lock while no messages are known; Find decides again
  // under it.
  if (!active_.load(std::memory_order_relaxed) || frame.remote) return;
  std::lock_guard lock(mutex_);
  if (decoder_->Find(frame.extended, frame.id) == nullptr) return;
  if (!haveOrigin_) {
    originNs_ = timeNs;
    haveOrigin_ = true;
  }
  frames_[KeyOf(frame.extended, frame.id)].push_back({timeNs, frame.data, frame.length});
  if (++total_ > kMaxFrames) DropOlderHalves();
}

// Halves round down: of 5 frames the oldest 2 go, and a single frame stays. The origin is left
// alone, so plotted times do not shift, but positions in the lists do, hence the new generation.
void SignalHistory::DropOlderHalves() {
  total_ = 0;
  for (auto& [key, frames] : frames_) {
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(frames.size() / 2));
    total_ += frames.size();
  }
  ++generation_;
}

void SignalHistory::Clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
  total_ = 0;
  haveOrigin_ = false;
  ++generation_;
}

std::uint64_t SignalHistory::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::int64_t SignalHistory::OriginNs() const {
  std::lock_guard lock(mutex_);
  return haveOrigin_ ? originNs_ : 0;
}

std::size_t SignalHistory::Read(bool extended, std::uint32_t id, std::size_t index,
                                std::size_t from, SignalSamples& out) const {
  std::lock_guard lock(mutex_);
  const MessageDecoder* message = decoder_->Find(extended, id);
  const auto it = frames_.find(KeyOf(extended, id));
  if (message == nullptr || it == frames_.end()) return from;
  const std::vector<Frame>& frames = it->second;
  const std::size_t signals = message->Message().signalList.size();
  if (index >= signals) return frames.size();
  std::vector<DecodedSignal> values(signals);
  for (std::size_t i = from; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    // The whole message is decoded even for one signal, since a multiplexed one depends on its
    // switch.
    message->Decode(CanFrame{id, extended, false, f.length, f.data}, values);
    if (!values[index].decoded) continue;
    out.timesNs.push_back(f.timeNs);
    out.values.push_back(values[index].value);
  }
  return frames.size();
}

void ReduceMinMax(const SignalSamples& samples, std::int64_t originNs, std::int64_t beginNs,
                  std::int64_t endNs, int columns, std::vector<PlotPoint>& out) {
  out.clear();
  const auto& t = samples.timesNs;
  if (t.empty() || columns <= 0 || endNs <= beginNs) return;
  // Times are in the order the frames came, which is time order but for a clock that stepped;
  // the range is found on that order.
  std::size_t i =
      static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), beginNs) - t.begin());
  const std::size_t end =
      static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), endNs) - t.begin());
  // A file's times may lie further apart than 64 bits can subtract.
  const auto seconds = [&](std::int64_t ns) {
    std::int64_t since = 0;
    return __builtin_sub_overflow(ns, originNs, &since)
               ? (static_cast<double>(ns) - static_cast<double>(originNs)) / 1e9
               : static_cast<double>(since) / 1e9;
  };
  // Few samples: every one of them.
  if (end - i <= static_cast<std::size_t>(2 * columns)) {
    for (; i < end; ++i) out.push_back({seconds(t[i]), samples.values[i]});
    return;
  }
  // Whole numbers, so that every sample falls in exactly one column.
  const auto columnOf = [&](std::int64_t ns) {
    // The product can pass 64 bits, hence the wider type. With 10 columns over 0 to 1000, time 250
    // gives 250 * 10 / 1000 = column 2.
    return static_cast<std::int64_t>((static_cast<__int128>(ns) - beginNs) * columns /
                                     (static_cast<__int128>(endNs) - beginNs));
  };
  while (i < end) {
    const std::int64_t column = columnOf(t[i]);
    std::size_t low = i, high = i;
    for (++i; i < end && columnOf(t[i]) == column; ++i) {
      // Strict comparisons keep the first of equal values, so a flat column leaves low == high and
      // gives one point.
      if (samples.values[i] < samples.values[low]) low = i;
      if (samples.values[i] > samples.values[high]) high = i;
    }
    // Sample order, not value order, keeps the drawn line from running backwards within a column.
    const std::size_t first = std::min(low, high), second = std::max(low, high);
    out.push_back({seconds(t[first]), samples.values[first]});
    if (second != first) out.push_back({seconds(t[second]), samples.values[second]});
  }
}

}  // namespace tarv
