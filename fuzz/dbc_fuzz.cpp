// DBC text: never a crash or a hang, and every message it yields decodes any frame.
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dbc/dbc_reader.h"
#include "dbc/signal_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> problems;
  auto db = std::make_shared<tarv::DbcDatabase>(
      tarv::ParseDbc(std::string_view(reinterpret_cast<const char*>(data), size), "f", problems));
  const tarv::DbcDecoder decoder({db});
  tarv::CanFrame frame{0, false, false, static_cast<std::uint8_t>(size % 16), {}};
  if (size > 0) std::memcpy(frame.data.data(), data, std::min<std::size_t>(size, 8));
  std::vector<tarv::DecodedSignal> out;
  for (const tarv::MessageDecoder& m : decoder.Messages()) {
    out.resize(m.Message().signalList.size());
    m.Decode(frame, out);
    for (std::size_t i = 0; i < out.size(); ++i) (void)m.Text(i, out[i].raw);
    // A caller's span may be shorter than the message: switches past it count as off.
    m.Decode(frame, std::span(out).first(out.size() / 2));
  }
  return 0;
}
