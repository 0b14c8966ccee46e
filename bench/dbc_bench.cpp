// DBC figures: dbc_decode_1m_ns_per_frame (1,000,000 frames of a message with 8 signals of both
// byte orders, every signal decoded, the message found by identifier each time) and dbc_load_ms
// (a generated DBC of 2,000 messages with 10 signals each read and its decoders compiled).
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "dbc/dbc_reader.h"
#include "dbc/signal_decoder.h"

namespace {

using namespace tarv;
using Steady = std::chrono::steady_clock;

const char* const kEightSignals = R"(BO_ 291 Engine: 8 Ecu
 SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" Dash
 SG_ Temp : 16|8@1- (1,-40) [-40|215] "degC" Dash
 SG_ Mode : 27|4@0+ (1,0) [0|15] "" Dash
 SG_ Flag : 28|1@1+ (1,0) [0|1] "" Dash
 SG_ Torque : 39|12@0- (0.5,0) [0|0] "Nm" Dash
 SG_ Load : 44|7@1+ (1,0) [0|100] "%" Dash
 SG_ Pedal : 55|8@0+ (0.4,0) [0|100] "%" Dash
 SG_ Count : 56|8@1+ (1,0) [0|255] "" Dash
)";

void Decode() {
  std::vector<std::string> problems;
  auto db = std::make_shared<DbcDatabase>(ParseDbc(kEightSignals, "bench.dbc", problems));
  const DbcDecoder decoder({db});
  std::vector<CanFrame> frames(1 << 16);
  std::mt19937_64 rng(1);
  for (CanFrame& f : frames) {
    f = {291, false, false, 8, {}};
    const std::uint64_t r = rng();
    for (int b = 0; b < 8; ++b) f.data[b] = static_cast<std::uint8_t>(r >> (8 * b));
  }
  std::array<DecodedSignal, 8> out;
  double sink = 0, best = 1e9;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = Steady::now();
    for (std::size_t i = 0; i < 1'000'000; ++i) {
      const CanFrame& f = frames[i & (frames.size() - 1)];
      const MessageDecoder* m = decoder.Find(f.extended, f.id);
      m->Decode(f, out);
      sink += out[i & 7].value;
    }
    best = std::min(best,
                    std::chrono::duration<double, std::nano>(Steady::now() - start).count() / 1e6);
  }
  std::printf("dbc_decode_1m_ns_per_frame %.1f ns\n", best);
  if (sink == 0.5) std::fprintf(stderr, "\n");  // keeps the work from being optimised away
}

void Load() {
  std::string text = "VERSION \"\"\n\nNS_ :\n\tCM_\n\nBS_:\n\nBU_: Ecu Dash\n\n";
  for (int m = 0; m < 2000; ++m) {
    text += "BO_ " + std::to_string(m < 1000 ? m : 0x80000000u + 0x18FF0000u + m) + " Message" +
            std::to_string(m) + ": 8 Ecu\n";
    for (int s = 0; s < 10; ++s) {
      const int start = (s * 6) % 56;
      text += " SG_ Signal" + std::to_string(s) + " : " + std::to_string(start) + "|8@" +
              (s % 2 ? "1+" : "0-") + " (0.5,-10) [-10|117.5] \"unit\" Dash\n";
    }
    text += "\n";
  }
  for (int m = 0; m < 2000; m += 2) {
    text += "CM_ BO_ " + std::to_string(m) + " \"Message " + std::to_string(m) + "\";\n";
  }
  const auto path = std::filesystem::temp_directory_path() /
                    ("tarv-dbc-bench-" + std::to_string(getpid()) + ".dbc");
  std::ofstream(path) << text;
  double best = 1e9;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = Steady::now();
    auto db = std::make_shared<DbcDatabase>();
    std::vector<std::string> problems;
    std::string error;
    if (!ReadDbcFile(path.string(), *db, problems, error) || db->messages.size() != 2000) {
      std::fprintf(stderr, "the generated DBC did not read: %s\n", error.c_str());
      return;
    }
    const DbcDecoder decoder({db});
    best = std::min(best, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  std::filesystem::remove(path);
  std::printf("dbc_load_ms %.2f ms\n", best);
}

}  // namespace

int main() {
  Decode();
  Load();
  return 0;
}
