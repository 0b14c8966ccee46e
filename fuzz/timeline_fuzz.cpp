// Arbitrary bytes as the rows of a capture file opened as a timeline (the identification and
// title lines put in front unless the first byte is odd): every indexed row can be read, no
// text is longer than a line may be shown, the identifier counts add up to at most the rows, and
// the filter's quick reading of a line picks exactly the rows the table's filter shows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/row_frame.h"
#include "filter/display_filter.h"
#include "timeline/timeline.h"
#include "timeline/timeline_selection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes;
  if ((data[0] & 1) == 0) {
    bytes =
        "IP Address:192.168.1.7                Software Version:1.1.0\r\r\n"
        "No.     Transmission Direction      Time Stamp                  CAN ID          "
        "Format          ID Type         Data Length     Data\r\r\n";
  }
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const int fd = ::memfd_create("timeline", 0);
  if (fd < 0) return 0;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  tarv::Timeline::Options options;
  options.threads = 1;
  options.pieceBytes = 64 + data[0];  // pieces of a few lines: their joins are exercised
  tarv::Timeline timeline(options);
  std::string error;
  if (timeline.AddFile("/proc/self/fd/" + std::to_string(fd), error)) {
    timeline.Start();
    timeline.WaitIndexed();
    tarv::TimelineRow row;
    std::uint64_t counted = 0;
    for (const auto& [key, count] : timeline.IdCounts()) counted += count;
    if (counted > timeline.RowCount()) std::abort();
    tarv::FilterError filterError;
    const auto filter =
        tarv::DisplayFilter::Parse("100-7FF,!123", tarv::DirectionChoice::Receive, filterError);
    tarv::TimelineSelection shown(timeline, tarv::TimelineSelection::ShownBy(*filter), 1);
    shown.Start();
    shown.Wait();
    if (!shown.Complete() || shown.RowsCovered() != timeline.RowCount()) std::abort();
    for (std::uint64_t i = 0; i < timeline.RowCount(); ++i) {
      if (!timeline.Row(i, row)) std::abort();
      for (const std::string_view text : row.Texts()) {
        if (text.size() > tarv::Timeline::kMaxLineBytes) std::abort();
      }
      if (shown.Picked(i) != filter->Passes(tarv::KeyOfRow(row.Texts()))) std::abort();
    }
    timeline.RowAtTime({1'000'000, false});
  }
  ::close(fd);
  return 0;
}
