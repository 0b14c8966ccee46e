// Arbitrary frames on the identifiers diagnostics and J1939 use, read as transactions: no
// payload, length or sequence makes the readers crash, hold more than the frames brought, or
// tell a message without a text.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "protocols/transactions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::array<std::uint32_t, 12> kIds = {
      0x7DF,      0x7E0,      0x7E8,      0x6F1,      0x18DA10F1, 0x18DAF110,
      0x18DB33F1, 0x18ECFF00, 0x18EBFF00, 0x18EC0300, 0x18EC0003, 0x18EB0300};
  tarv::IsoTpOptions options;
  options.extendedAddressing = (data[0] & 1) != 0;
  options.pairs.push_back({0x6F1, 0x612, false});
  const auto choice = static_cast<tarv::ProtocolChoice>((data[0] >> 1) % 5);
  tarv::TransactionReader reader(choice, options);
  std::vector<tarv::Transaction> out;
  std::int64_t timeNs = 0;
  std::uint64_t index = 0, bytesIn = 0;
  for (std::size_t at = 1; at + 11 <= size; at += 11, ++index) {
    tarv::FrameRecord f;
    f.frame.id = kIds[data[at] % kIds.size()];
    f.frame.extended = f.frame.id > 0x7FF;
    f.frame.remote = data[at] >= 0xF8;
    f.frame.length = data[at + 1] & 0x0F;
    for (int b = 0; b < 8; ++b) f.frame.data[b] = data[at + 3 + b];
    // Times mostly go on, by up to 2.5 s; now and then they go back.
    timeNs += (static_cast<std::int64_t>(data[at + 2]) - 8) * 10'000'000;
    f.timeNs = timeNs;
    bytesIn += f.frame.ShownBytes();
    for (const tarv::Transaction& t : reader.Add(f, index)) out.push_back(t);
  }
  for (const tarv::Transaction& t : reader.Finish()) out.push_back(t);
  for (const tarv::Transaction& t : out) {
    // A first frame may announce up to 4 GiB, but only what came is kept.
    if (t.text.empty() || t.firstIndex > t.lastIndex || t.lastIndex >= index ||
        t.data.size() > bytesIn + 7) {
      std::fprintf(stderr, "%s|%zu|%llu-%llu\n", t.text.c_str(), t.data.size(),
                   (unsigned long long)t.firstIndex, (unsigned long long)t.lastIndex);
      std::abort();
    }
  }
  return 0;
}
