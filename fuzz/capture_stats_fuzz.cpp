// Arbitrary bytes as a capture file's rows for the traffic statistics: every row is a frame or
// is skipped, each frame is counted once by identifier and once on the bus, and no time or
// text makes the statistics crash or divide by zero.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "files/capture_file.h"
#include "traffic/capture_statistics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  tarv::CaptureFileReader reader(64);
  reader.Attach(file);
  tarv::CaptureStatistics statistics;
  tarv::ReadCaptureStatistics(reader, statistics);
  std::uint64_t counted = 0;
  for (const tarv::IdStats& e : statistics.ids.Entries()) {
    counted += e.count;
    if (e.remoteCount > e.count || !std::isfinite(e.JitterMs()) || e.JitterMs() < 0 ||
        (e.periods > 0 && (e.periodMinNs > e.periodMaxNs || e.periodMinNs < 0))) {
      std::abort();
    }
  }
  const tarv::BusTotals& totals = statistics.bus.Totals();
  if (counted != totals.frames || totals.received + totals.sent != totals.frames ||
      statistics.texts.size() != statistics.ids.Entries().size() ||
      !std::isfinite(totals.LoadPercent(500000))) {
    std::abort();
  }
  return 0;
}
