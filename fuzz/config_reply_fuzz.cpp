// A configuration reply streamed in arbitrary pieces: the gathering never reads past its
// capacity, keeps the bytes in order, and takes the whole image whenever that much came.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "gateway_config/gateway_exchange.h"
#include "net/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  tarv::net::UniqueFd reader(pair[0]), writer(pair[1]);
  const std::uint8_t split = data[0];
  const std::uint8_t* reply = data + 1;
  const std::size_t length = std::min<std::size_t>(size - 1, 4096);
  std::jthread gateway([&] {
    for (std::size_t at = 0, step = 1; at < length; ++step) {
      const std::size_t n = std::min<std::size_t>(length - at, 1 + (split * step) % 29);
      if (tarv::net::SendAll(writer.get(), {reply + at, n}) != n) break;
      at += n;
    }
    ::shutdown(writer.get(), SHUT_WR);
  });
  tarv::ExchangeOptions options;
  options.replyPause = std::chrono::milliseconds(0);
  options.ioTimeout = std::chrono::milliseconds(200);
  const tarv::ConfigReply got = tarv::GatherReply(reader.get(), tarv::kQueryReplyBytes,
                                                  tarv::GatewayConfigBlock::kSize, options);
  ::shutdown(reader.get(), SHUT_RDWR);  // what the gateway still sends goes nowhere
  gateway.join();
  const std::size_t whole = std::min(length, tarv::GatewayConfigBlock::kSize);
  if (got.size > tarv::kQueryReplyBytes || got.size < whole || got.size > length ||
      std::memcmp(got.bytes.data(), reply, got.size) != 0) {
    std::abort();
  }
  for (std::size_t i = got.size; i < got.bytes.size(); ++i) {
    if (got.bytes[i] != 0) std::abort();
  }
  return 0;
}
