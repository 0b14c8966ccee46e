// Typed values of a send entry, as the command line and .chg entries give them: the number
// readers never crash, and an entry the checks accept always makes the record meant (an
// identifier within its type, a length of 0 to 8, the data given).
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text_rules.h"
#include "link/gateway_frame.h"
#include "send/send_arguments.h"
#include "send/transmission.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view field[6];
  std::size_t at = 0;
  for (auto& f : field) {
    const std::size_t end = std::min(input.find('|', at), input.size());
    f = at <= input.size() ? input.substr(at, end - at) : std::string_view{};
    at = end + 1;
  }
  // The engine's readers on anything, as .chg entries reach them unchecked.
  (void)tarv::DecimalValue(field[0]);
  (void)tarv::HexValue32(field[1]);
  (void)tarv::DataBytesValue(field[2]);
  tarv::FrameRow raw = tarv::DefaultSendEntry();
  raw.canId = field[1];
  raw.dataLength = field[0];
  raw.data = field[2];
  raw.frameCount = field[3];
  std::uint8_t record[13];
  tarv::EncodeGatewayFrame(tarv::SendPlan::From(raw).FrameAt(0), record);

  const bool extended = size > 0 && (data[0] & 1) != 0;
  tarv::SendArguments args;
  args.id = field[1];
  args.extended = extended;
  args.length = field[0];
  args.data = field[2];
  args.frames = field[3];
  args.times = field[4];
  args.interval = field[5];
  tarv::FrameRow entry = tarv::DefaultSendEntry();
  std::string error;
  if (!tarv::EntryFromArguments(args, entry, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const tarv::SendPlan plan = tarv::SendPlan::From(entry);
  if (plan.extended != extended || plan.id > (extended ? 0x1FFFFFFFu : 0x7FFu) ||
      plan.lengthField > 8 || plan.frameCount < 1 || plan.frameCount > 100 || plan.sendTimes < 1 ||
      plan.intervalMs < 0) {
    std::abort();
  }
  tarv::EncodeGatewayFrame(plan.FrameAt(0), record);
  if ((record[0] & 0x0F) != plan.lengthField) std::abort();
  return 0;
}
