// Arbitrary bytes as a .chg file: never a crash, no allocation beyond the file, and whatever
// was read writes and reads back the same.
#include <cstdlib>

#include "send/sending_list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tarv::SendingListFile first = tarv::DecodeSendingList({data, size});
  if (first.entries.size() > size / 18) std::abort();  // an entry takes at least 18 bytes
  const auto bytes =
      tarv::EncodeSendingList(first.header, first.entries, first.listSendingTimes.value_or(""));
  const tarv::SendingListFile second = tarv::DecodeSendingList(bytes);
  if (second.header != first.header || second.entries.size() != first.entries.size()) std::abort();
  for (std::size_t i = 0; i < first.entries.size(); ++i) {
    const tarv::FrameRow& a = first.entries[i];
    const tarv::FrameRow& b = second.entries[i];
    if (a.name != b.name || a.data != b.data || a.timeText != b.timeText ||
        (a.idIncrements != 0) != (b.idIncrements != 0)) {
      std::abort();
    }
  }
  return 0;
}
