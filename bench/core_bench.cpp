// Recording and text-request figures: record_rows_per_s (with the traffic statistics a session
// keeps), row_text_ns.
#include <vector>

#include "bench_support.h"
#include "core/recording.h"
#include "figure_reporter.h"
#include "link/gateway_frame.h"
#include "traffic/traffic.h"

namespace {

using tarv::bench::NoTable;
// Frees a retired sequence at once; the benchmark measures recording alone.
using DiscardBackup = tarv::bench::CountingBackup;

// Both benchmarks push the same 1,024 prepared gateway records through decoding and a Recorder
// into a log. One times that path; the other fills the log untimed and then times the making of
// cell texts. The records are encoded beforehand, so encoding stays out of the timings, and they
// vary in identifier, frame kind and length, from 0 to 8 bytes.
std::vector<std::array<std::uint8_t, 13>> VariedRecords() {
  std::vector<std::array<std::uint8_t, 13>> records;
  for (std::uint32_t i = 0; i < 1024; ++i) {
    tarv::CanFrame frame{
        i * 2654435761u, (i & 3) == 0, (i & 15) == 1, static_cast<std::uint8_t>(i % 9), {}};
    for (int b = 0; b < 8; ++b) frame.data[b] = static_cast<std::uint8_t>(i * 31 + b);
    records.push_back(tarv::EncodeGatewayFrame(frame));
  }
  return records;
}

void record_rows(benchmark::State& state) {
  tarv::MonitorLog log;
  log.SetLineLimit("1000000");
  NoTable table;
  DiscardBackup backup;
  tarv::SystemClock clock;
  tarv::Recorder recorder(log, table, backup, clock);
  // As a session records: every frame also goes to the frames by ID and the bus statistics.
  tarv::Traffic traffic;
  recorder.SetFrameObserver(
      [&](std::span<const tarv::FrameRecord> records) { traffic.Add(records); });
  const auto records = VariedRecords();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index at 1,024, so it must change along with the number of records.
    const auto received = tarv::DecodeReceivedRecord(records[i++ & 1023]);
    recorder.RecordReceivedFrame(received.frame, received.gatewayStampMs);
  }
  state.counters["record_rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(record_rows)->MinTime(2.0)->UseRealTime();

void row_text_ns(benchmark::State& state) {
  tarv::MonitorLog log;
  // One more than the rows recorded below, to keep all 1,000,000 in the active log for the
  // lookups.
  log.SetLineLimit("1000001");
  NoTable table;
  DiscardBackup backup;
  tarv::SystemClock clock;
  tarv::Recorder recorder(log, table, backup, clock);
  const auto records = VariedRecords();
  for (std::size_t i = 0; i < 1000000; ++i) {
    const auto received = tarv::DecodeReceivedRecord(records[i & 1023]);
    recorder.RecordReceivedFrame(received.frame, received.gatewayStampMs);
  }
  std::string text;
  std::uint32_t index = 12345;
  int column = 0;
  for (auto _ : state) {
    // A cheap pseudo-random step jumps about the log instead of reading neighbouring rows; the
    // first row read is 416254. Unsigned overflow wraps by definition, and the modulo keeps the
    // index within the recorded rows.
    index = (index * 1103515245u + 12345u) % 1000000u;
    log.RowText(index, static_cast<tarv::Column>(column), text);
    // Cycles through columns 0 to 7, so the figure is an average over eight columns.
    column = (column + 1) & 7;
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(row_text_ns)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tarv::bench::RunFigures(argc, argv); }
