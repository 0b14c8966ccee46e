// The datagrams of one discovery pass (lengths and bytes from the input): a reply is read over
// what the pass's earlier replies left in the buffer, short ones are skipped, a long one ends
// the pass; never a crash, and every device listed in its documented forms.
#include <cstdlib>

#include "gateway_config/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarv::DiscoveryPassReplies replies;
  std::size_t at = 0, datagrams = 0;
  while (at < size) {
    const std::size_t trueSize = data[at++] % 80;  // up to 79: some too long for the buffer
    const std::size_t n = std::min(trueSize, size - at);
    ++datagrams;
    if (!replies.Take({data + at, std::min<std::size_t>(n, tarv::kDiscoveryReplyBuffer)}, trueSize))
      break;
    at += n;
  }
  if (replies.Devices().size() > datagrams) std::abort();
  for (const tarv::CEquipment& d : replies.Devices()) {
    if (d.macAddress.size() != 17 || d.ipAddress.size() > 15 || d.ipAddress.size() < 7 ||
        d.rowNumber.size() < 2) {
      std::abort();
    }
  }
  return 0;
}
