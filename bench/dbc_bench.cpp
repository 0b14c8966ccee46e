// DBC figures: dbc_decode_1m_ns_per_frame (1,000,000 frames of a message with 8 signals of both
// byte orders, every signal decoded, the message found by identifier each time),
// dbc_load_2000_messages_ms (a generated DBC of 2,000 messages with 10 signals each read and its
// decoders compiled), and over a DBC shaped as vehicle projects write them (331 messages,
// 2,150 signals, both byte orders, scales, comments, value tables, cycle times, multiplexing):
// dbc_load_ms (read and compiled) and decode_rows_per_s (tarv-cli decode of 1,000,000 frames of
// its messages from a candump log, its CSV written to a file).
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "dbc/dbc_reader.h"
#include "dbc/signal_decoder.h"

namespace {

using namespace tarv;
using Steady = std::chrono::steady_clock;

// The timings cover decoding in memory, reading and compiling a DBC, and a whole run of the
// command-line decoder, and each keeps the best of several trials to shed noise from the machine.
// Decode and Load make their own input. The project figures share a directory that main creates,
// fills through WriteProjectFiles and removes at the end. The DBC and the frame log there both
// take their identifiers from ProjectId, so every logged frame belongs to a message in the DBC.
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
  // The size is a power of two so that the mask in the timed loop can wrap the index; 1,000,000
  // decodes pass over these 65,536 frames about 15 times.
  std::vector<CanFrame> frames(1 << 16);
  // A fixed seed gives the same frames in every run, which keeps figures comparable.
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
      // The result is used without a null check because every frame carries 291, the one
      // identifier the DBC text defines.
      m->Decode(f, out);
      sink += out[i & 7].value;
    }
    // Nanoseconds for the whole trial over a million frames: 50 ms is 50,000,000 ns, or 50.0 per
    // frame.
    best = std::min(best,
                    std::chrono::duration<double, std::nano>(Steady::now() - start).count() / 1e6);
  }
  std::printf("dbc_decode_1m_ns_per_frame %.1f ns\n", best);
  if (sink == 0.5) std::fprintf(stderr, "\n");  // keeps the work from being optimised away
}

void Load() {
  std::string text = "VERSION \"\"\n\nNS_ :\n\tCM_\n\nBS_:\n\nBU_: Ecu Dash\n\n";
  for (int m = 0; m < 2000; ++m) {
    // The first 1,000 messages have standard identifiers 0 to 999. The others are extended, which
    // a DBC marks by setting the top bit of the number.
    text += "BO_ " + std::to_string(m < 1000 ? m : 0x80000000u + 0x18FF0000u + m) + " Message" +
            std::to_string(m) + ": 8 Ecu\n";
    for (int s = 0; s < 10; ++s) {
      // Starts lie 6 bits apart while signals are 8 bits long, so neighbours overlap. The last one
      // starts at bit 54 and ends at bit 61, still inside the 8 bytes.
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
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the first trial reads it.
  std::ofstream(path) << text;
  double best = 1e9;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = Steady::now();
    auto db = std::make_shared<DbcDatabase>();
    std::vector<std::string> problems;
    std::string error;
    // The count is checked too, so that a partial read cannot pass for a fast one.
    if (!ReadDbcFile(path.string(), *db, problems, error) || db->messages.size() != 2000) {
      std::fprintf(stderr, "the generated DBC did not read: %s\n", error.c_str());
      return;
    }
    // Built inside the timed span, as the figure covers compiling the decoders as well as reading.
    const DbcDecoder decoder({db});
    best = std::min(best, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  std::filesystem::remove(path);
  std::printf("dbc_load_2000_messages_ms %.2f ms\n", best);
}

constexpr int kProjectMessages = 331, kProjectSignals = 2150;

// Every third message is extended, and no two share an identifier: message 2 gets 0x98F00217, top
// bit included. Standard ones run from 0x100 up to 0x4DE for message 330, within the 11-bit range.
std::uint32_t ProjectId(int m) {
  return m % 3 == 2 ? 0x80000000u | (0x18F00000u + static_cast<std::uint32_t>(m) * 0x100u + 0x17u)
                    : static_cast<std::uint32_t>(0x100 + m * 3);
}

std::string ProjectDbc() {
  std::string text =
      "VERSION \"\"\n\nNS_ :\n\tNS_DESC_\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n"
      "\tSG_MUL_VAL_\n\nBS_:\n\nBU_: Engine Brakes Body Gateway Dash\n\n";
  // Attributes, comments and value tables gather here and are appended after all messages, since
  // they refer to messages and signals by identifier.
  std::string tail =
      "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\n"
      "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;\n";
  static const char* const kUnits[] = {"rpm", "degC", "km/h", "%", "V", "A", "bar", ""};
  static const char* const kFactors[] = {"1", "0.1", "0.01", "0.5", "0.25", "0.03125"};
  static const char* const kOffsets[] = {"0", "-40", "0", "-273.15", "0", "-1000"};
  int signalsLeft = kProjectSignals;
  for (int m = 0; m < kProjectMessages; ++m) {
    // Dividing what is left by the messages left makes the total come out exactly, because the
    // last message divides by 1 and takes the rest.
    const int count = signalsLeft / (kProjectMessages - m);  // 6 or 7, 2,150 in all
    signalsLeft -= count;
    const std::uint32_t id = ProjectId(m);
    const bool motorola = m % 2 == 1, multiplexed = m % 25 == 0;
    text += "BO_ " + std::to_string(id) + " Message_" + std::to_string(m) + ": 8 Engine\n";
    int at = 0;  // the next free bit, counted in the byte order's own direction
    for (int k = 0; k < count; ++k) {
      // Sizes repeat as 12, 4 and 8 bits, so seven signals take 60 of the 64 bits. In a
      // multiplexed message the first signal is the 4-bit selector instead.
      const int size = multiplexed && k == 0 ? 4 : k % 3 == 0 ? 12 : k % 3 == 1 ? 4 : 8;
      // Motorola signals start at their highest bit, and bits in a byte are numbered from the
      // right, so the position is mirrored within its byte: 12 becomes 8 + (7 - 4) = 11.
      const int start = motorola ? at / 8 * 8 + (7 - at % 8) : at;
      at += multiplexed && k >= 2 ? 0 : size;  // the multiplexed signals share their bits
      std::string mux;
      // The first signal is the selector and the second is always present. The rest belong to
      // selector values in turn: signals 2, 3 and 4 get m2, m0 and m1.
      if (multiplexed) mux = k == 0 ? " M" : k == 1 ? "" : " m" + std::to_string(k % 3);
      const int kind = (m + k) % 6;
      text += " SG_ Signal_" + std::to_string(m) + "_" + std::to_string(k) + mux + " : " +
              std::to_string(start) + "|" + std::to_string(size) + "@" + (motorola ? "0" : "1") +
              (kind == 1 || kind == 5 ? "-" : "+") + " (" + kFactors[kind] + "," + kOffsets[kind] +
              ") [0|0] \"" + kUnits[(m + k) % 8] + "\" Gateway,Dash\n";
      // These are the 4-bit signals other than the selector, which suit a short table of named
      // states.
      if (k % 3 == 1) {
        tail += "VAL_ " + std::to_string(id) + " Signal_" + std::to_string(m) + "_" +
                std::to_string(k) + " 0 \"Off\" 1 \"On\" 2 \"Error\" 3 \"Not available\" ;\n";
      }
      if (k == 0) {
        tail += "CM_ SG_ " + std::to_string(id) + " Signal_" + std::to_string(m) +
                "_0 \"The first signal of message " + std::to_string(m) + "\";\n";
      }
    }
    text += "\n";
    tail += "CM_ BO_ " + std::to_string(id) + " \"Message " + std::to_string(m) + "\";\n";
    // Cycle times run from 10 for message 0 to 100 for message 9 and then repeat, within the range
    // declared for the attribute.
    tail += "BA_ \"GenMsgCycleTime\" BO_ " + std::to_string(id) + " " +
            std::to_string(10 * (1 + m % 10)) + ";\n";
  }
  return text + tail;
}

// The shaped DBC, and the frames of its messages as a candump log, into `dir`.
bool WriteProjectFiles(const std::filesystem::path& dir) {
  std::ofstream(dir / "project.dbc") << ProjectDbc();
  std::FILE* log = std::fopen((dir / "frames.log").c_str(), "w");
  if (log == nullptr) return false;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 1'000'000; ++i) {
    const std::uint32_t id = ProjectId(static_cast<int>(rng() % kProjectMessages));
    const bool extended = (id & 0x80000000u) != 0;
    // In a candump log the number of digits tells the formats apart, eight for extended and three
    // for standard, and the marker bit is masked off. Frames are 500 microseconds apart: frame
    // 2001 falls 1.000500 s after the first.
    std::fprintf(log, extended ? "(%d.%06d) can0 %08X#%016llX\n" : "(%d.%06d) can0 %03X#%016llX\n",
                 1'700'000'000 + i / 2000, (i % 2000) * 500, id & 0x1FFFFFFFu,
                 static_cast<unsigned long long>(rng()));
  }
  // Closing writes out the last buffered lines, so its result decides whether the log counts as
  // written.
  return std::fclose(log) == 0;
}

void ProjectLoad(const std::filesystem::path& dbc) {
  double best = 1e9;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = Steady::now();
    auto db = std::make_shared<DbcDatabase>();
    std::vector<std::string> problems;
    std::string error;
    std::size_t signals = 0;
    if (ReadDbcFile(dbc.string(), *db, problems, error)) {
      for (const DbcMessage& m : db->messages) signals += m.signalList.size();
    }
    // Counts must equal the generator's and no problem may be reported; otherwise no figure is
    // printed, as a shortened DBC would load faster.
    if (db->messages.size() != kProjectMessages || signals != kProjectSignals ||
        !problems.empty()) {
      std::fprintf(stderr, "the project DBC did not read whole: %s %s\n", error.c_str(),
                   problems.empty() ? "" : problems.front().c_str());
      return;
    }
    const DbcDecoder decoder({db});
    best = std::min(best, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  std::printf("dbc_load_ms %.2f ms\n", best);
}

void ProjectDecode(const std::filesystem::path& dir) {
  const std::string out = (dir / "decoded.csv").string();
  // The paths are quoted for the shell, and rows go to a file so that no terminal slows the run.
  // The timing includes starting the shell and the program.
  const std::string command = std::string(TARV_CLI_PATH) + " decode --dbc '" +
                              (dir / "project.dbc").string() + "' '" +
                              (dir / "frames.log").string() + "' > '" + out + "' 2>/dev/null";
  double best = 1e9;
  for (int trial = 0; trial < 3; ++trial) {
    std::filesystem::remove(out);
    const auto start = Steady::now();
    if (std::system(command.c_str()) != 0) return (void)std::fprintf(stderr, "decode failed\n");
    best = std::min(best, std::chrono::duration<double>(Steady::now() - start).count());
  }
  std::ifstream csv(out, std::ios::binary);
  std::uint64_t lines = 0;
  std::vector<char> block(1 << 20);
  // The last, short block makes read fail but still leaves its bytes in gcount, so the second test
  // lets them be counted. The loop ends when a read delivers nothing.
  while (csv.read(block.data(), static_cast<std::streamsize>(block.size())) || csv.gcount() > 0) {
    lines +=
        static_cast<std::uint64_t>(std::count(block.data(), block.data() + csv.gcount(), '\n'));
  }
  const std::uint64_t rows = lines - 1;  // the header
  std::fprintf(stderr, "decode: %llu rows in %.3f s\n", static_cast<unsigned long long>(rows),
               best);
  // The rows come from the last trial's file and the time from the fastest trial, which fit
  // together because every trial decodes the same input.
  std::printf("decode_rows_per_s %.0f rows/s\n", static_cast<double>(rows) / best);
}

}  // namespace

int main(int argc, char** argv) {
  // --project-files DIR: only writes the shaped DBC and its frames there, to profile decode with.
  if (argc == 3 && std::string(argv[1]) == "--project-files")
    return WriteProjectFiles(argv[2]) ? 0 : 1;
  Decode();
  Load();
  // The process number in the name keeps runs at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tarv-dbc-project-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  if (WriteProjectFiles(dir)) {
    ProjectLoad(dir / "project.dbc");
    ProjectDecode(dir);
  } else {
    std::fprintf(stderr, "could not write the project files in %s\n", dir.c_str());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
