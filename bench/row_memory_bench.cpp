// bytes_per_row: how much the process grows per recorded row at 1,000,000 rows.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "bench_support.h"
#include "core/recording.h"
#include "link/gateway_frame.h"

namespace {

// The second number of /proc/self/statm is the resident size in pages, so it is multiplied by the
// page size to give bytes. If the read fails, both numbers stay 0.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

using tarv::bench::NoTable;
using NoBackup = tarv::bench::CountingBackup;

}  // namespace

int main() {
  constexpr std::size_t kRows = 1000000;
  tarv::MonitorLog log;
  // One above kRows, so the run stays under the limit.
  log.SetLineLimit("1000001");
  NoTable table;
  NoBackup backup;
  tarv::SystemClock clock;
  tarv::Recorder recorder(log, table, backup, clock);
  tarv::CanFrame frame{0x18FF50E5, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}};

  // Read once the log and recorder exist, so their starting cost stays out of the difference.
  const long before = ResidentBytes();
  for (std::size_t i = 0; i < kRows; ++i) {
    frame.id = static_cast<std::uint32_t>(i);
    frame.data[7] = static_cast<std::uint8_t>(i);
    recorder.RecordReceivedFrame(frame);
  }
  const long after = ResidentBytes();
  // Dividing by kRows means something only while the log still holds each recorded row.
  if (log.RowCount() != kRows) {
    std::fprintf(stderr, "expected %zu rows, have %u\n", kRows, log.RowCount());
    return 1;
  }
  std::printf("bytes_per_row %.1f bytes\n", static_cast<double>(after - before) / kRows);
  return 0;
}
