// The candump line of a capture row, from eight arbitrary fields (apart by tabs): never a
// crash, and a line only for a valid classic CAN frame, in candump's exact form.
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/candump.h"

namespace {

bool Hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tarv::RowTexts row;
  std::size_t at = 0;
  for (int c = 0; c < tarv::kColumnCount; ++c) {
    const std::size_t end = std::min(input.find('\t', at), input.size());
    row[c] = at <= input.size() ? input.substr(at, end - at) : std::string_view{};
    at = end + 1;
  }
  const auto line = tarv::CandumpLine(row);
  if (!line) return 0;
  // (SECONDS.MICROS) tarv0 ID#DATA
  const std::string_view l = *line;
  const std::size_t close = l.find(") tarv0 ");
  const std::size_t hash = l.find('#');
  if (l.front() != '(' || close == std::string_view::npos || hash == std::string_view::npos)
    std::abort();
  const std::string_view time = l.substr(1, close - 1);
  const std::size_t dot = time.find('.');
  if (dot == std::string_view::npos || time.size() - dot != 7) std::abort();
  const std::string_view id = l.substr(close + 8, hash - close - 8);
  if ((id.size() != 3 && id.size() != 8) || !Hex(id)) std::abort();
  if (id.size() == 3 && id > "7FF") std::abort();
  if (id.size() == 8 && id > "1FFFFFFF") std::abort();
  const std::string_view payload = l.substr(hash + 1);
  // A remote frame is R, or R and its length 1 to 8.
  const bool remote = payload == "R" || (payload.size() == 2 && payload[0] == 'R' &&
                                         payload[1] >= '1' && payload[1] <= '8');
  if (!remote && (payload.size() % 2 != 0 || payload.size() > 16 || !Hex(payload))) std::abort();
  return 0;
}
