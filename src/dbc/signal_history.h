// The frames of the messages the DBC databases describe, kept so that any of their signals can
// be plotted over the whole capture whenever it is picked, and the reduction of a signal's
// samples to what a plot of a given width can show.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/can_frame.h"
#include "dbc/signal_decoder.h"

namespace tarv {

struct SignalSamples {
  std::vector<std::int64_t> timesNs;
  std::vector<double> values;
  void Clear() {
    timesNs.clear();
    values.clear();
  }
};

// Thread-safe: the recording thread adds, the GUI thread reads.
class SignalHistory {
 public:
  // Frames kept in all (24 bytes each); past it every message's older half goes.
  static constexpr std::size_t kMaxFrames = 8'000'000;

  // The messages to keep; clears what was kept.
  void SetDecoder(std::shared_ptr<const DbcDecoder> decoder);
  // A data frame of a message the decoder knows is kept; any other frame is passed over.
  void Add(const CanFrame& frame, std::int64_t timeNs);
  void Clear();
  // Changes whenever kept frames went (Clear, SetDecoder, older halves dropped): readers read
  // again from the start.
  std::uint64_t Generation() const;
  // When the first frame kept since the last Clear was, if any.
  std::int64_t OriginNs() const;
  // Appends the samples of signal `index` of the message from its kept frame `from` on to `out`
  // (frames that do not carry the signal give none); gives the `from` of the next read.
  std::size_t Read(bool extended, std::uint32_t id, std::size_t index, std::size_t from,
                   SignalSamples& out) const;

 private:
  struct Frame {
    std::int64_t timeNs;
    std::array<std::uint8_t, 8> data;
    std::uint8_t length;
  };
  void DropOlderHalves();  // with the mutex held

  mutable std::mutex mutex_;
  std::atomic<bool> active_{false};  // a decoder with messages: frames are looked at
  std::shared_ptr<const DbcDecoder> decoder_ = std::make_shared<DbcDecoder>();
  std::unordered_map<std::uint64_t, std::vector<Frame>> frames_;
  std::size_t total_ = 0;
  std::uint64_t generation_ = 0;
  std::int64_t originNs_ = 0;
  bool haveOrigin_ = false;
};

// A point of a plot: seconds and value.
struct PlotPoint {
  double x, y;
};
// The samples between `beginNs` and `endNs` as at most two points per column of `columns`
// (each column's lowest and highest, in the order they came), with times in seconds after
// `originNs`; a plot of them looks as the plot of every sample does.
void ReduceMinMax(const SignalSamples& samples, std::int64_t originNs, std::int64_t beginNs,
                  std::int64_t endNs, int columns, std::vector<PlotPoint>& out);

}  // namespace tarv
