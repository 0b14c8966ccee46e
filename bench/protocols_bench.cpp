// Diagnostics and J1939 figures: isotp_ns_per_frame (the ISO-TP reassembler over 1,000,000
// frames of UDS sessions: single frames, first frames, flow control and consecutive frames)
// and transactions_1m_s (tarv-cli transactions of 1,000,000 frames of mixed ISO-TP, UDS, OBD-II
// and J1939 traffic from a candump log, its CSV written to a file).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "protocols/isotp.h"

namespace {

using namespace tarv;
using Steady = std::chrono::steady_clock;

// Builds CAN traffic in memory, whole messages at a time. Session and Bam make up a message
// exchange, Message splits it into ISO-TP frames, and every frame goes through Put, which stamps
// the next time. The fixed seed makes the traffic the same in every run.
class Generator {
 public:
  std::vector<FrameRecord> frames;

  explicit Generator(std::size_t count, bool mixed) {
    // The loop adds whole exchanges and so can pass count by a few frames. The extra room avoids a
    // reallocation for them, and the resize at the end cuts them off, which may leave the last
    // message incomplete.
    frames.reserve(count + 400);
    while (frames.size() < count) {
      // In mixed traffic, out of ten picks five are sessions with 11-bit identifiers, one is a
      // session with 29-bit ones, one is a broadcast, and three are a pair of single J1939 frames.
      // Otherwise all are 11-bit sessions.
      const unsigned pick = static_cast<unsigned>(rng_() % 10);
      if (!mixed || pick < 5) {
        Session(false);
      } else if (pick < 6) {
        Session(true);
      } else if (pick < 7) {
        Bam();
      } else {
        // Engine speed, vehicle speed and other groups from a few sources.
        Put(0x0CF00400u | static_cast<std::uint32_t>(rng_() % 4), true, 8, rng_());
        Put(0x18FEF100u | static_cast<std::uint32_t>(rng_() % 4), true, 8, rng_());
      }
    }
    frames.resize(count);
  }

 private:
  void Put(std::uint32_t id, bool extended, std::uint8_t length, std::uint64_t bytes) {
    FrameRecord& r = frames.emplace_back();
    // Frames are 200,000 to 599,999 ns apart, so times rise strictly in the order of the vector.
    timeNs_ += 200'000 + static_cast<std::int64_t>(rng_() % 400'000);
    r.timeNs = timeNs_;
    r.frame.id = id;
    r.frame.extended = extended;
    r.frame.length = length;
    for (int b = 0; b < 8; ++b) r.frame.data[b] = static_cast<std::uint8_t>(bytes >> (8 * b));
  }
  // Byte k of `bytes` is data byte k; the first bytes are set after.
  void PutHead(std::uint32_t id, bool extended, std::initializer_list<std::uint8_t> head) {
    // The bytes after head stay random and serve as payload or filler. A head may have at most
    // eight bytes, the size of the data.
    Put(id, extended, 8, rng_());
    std::copy(head.begin(), head.end(), frames.back().frame.data.begin());
  }
  // Up to 7 bytes fit a single frame, whose first byte is the size. Longer messages get a first
  // frame with a 12-bit size and 6 bytes of payload, then 7 bytes per consecutive frame. For size
  // 20 the heads are 10 14, the flow control, then 21 and 22, as 6 + 7 + 7 = 20.
  void Message(std::uint32_t id, bool extended, std::uint32_t flowId, std::uint8_t sid,
               std::size_t size) {
    if (size <= 7) return PutHead(id, extended, {static_cast<std::uint8_t>(size), sid});
    PutHead(id, extended,
            {static_cast<std::uint8_t>(0x10 | size >> 8), static_cast<std::uint8_t>(size), sid});
    // The receiver's flow control, sent on the opposite identifier: go on, with no block limit and
    // no minimum gap, so one is enough for the whole message.
    PutHead(flowId, extended, {0x30, 0, 0});
    std::uint8_t sn = 1;
    // The sequence number starts at 1 and has four bits, so 15 is followed by 0.
    for (std::size_t at = 6; at < size; at += 7, sn = (sn + 1) & 0xF) {
      PutHead(id, extended, {static_cast<std::uint8_t>(0x20 | sn)});
    }
  }
  // One request and its answer. For ecu 2 the identifiers are 0x7E2 and 0x7EA, or with fixed
  // 0x18DA12F1 and 0x18DAF112, where the two address bytes swap places.
  void Session(bool fixed) {
    const std::uint32_t ecu = static_cast<std::uint32_t>(rng_() % 8);
    const std::uint32_t request = fixed ? 0x18DA10F1u | ecu << 8 : 0x7E0 + ecu;
    const std::uint32_t response = fixed ? 0x18DAF110u | ecu : 0x7E8 + ecu;
    static constexpr std::uint8_t kServices[] = {0x22, 0x22, 0x10, 0x31, 0x3E, 0x19, 0x01};
    const std::uint8_t sid = kServices[rng_() % std::size(kServices)];
    Message(request, fixed, response, sid, 3);
    // One answer in eight is a negative response, 0x7F with the service. Values 1 to 4 give 3 to 7
    // bytes, which fit a single frame, and 5 to 7 give 8 to 127 bytes, which need several. A
    // positive response carries the service plus 0x40.
    const unsigned answer = static_cast<unsigned>(rng_() % 8);
    if (answer == 0) return PutHead(response, fixed, {3, 0x7F, sid, 0x31});
    Message(response, fixed, request, static_cast<std::uint8_t>(sid + 0x40),
            answer < 5 ? 3 + rng_() % 5 : 8 + rng_() % 120);
  }
  void Bam() {
    const std::uint32_t source = static_cast<std::uint32_t>(rng_() % 0xF0);
    const std::uint8_t size = static_cast<std::uint8_t>(10 + rng_() % 60);
    // Rounds up to whole packets of 7 bytes: 10 bytes need 2 and 69 need 10. The announcement has
    // to carry the same size and count as the packets that follow, numbered from 1.
    const std::uint8_t packets = static_cast<std::uint8_t>((size + 6) / 7);
    PutHead(0x18ECFF00u | source, true, {0x20, size, 0, packets, 0xFF, 0xCA, 0xFE, 0});
    for (std::uint8_t n = 1; n <= packets; ++n) PutHead(0x18EBFF00u | source, true, {n});
  }

  std::mt19937_64 rng_{7};
  std::int64_t timeNs_ = 1'700'000'000'000'000'000;
};

void IsoTpFigure() {
  const Generator traffic(1'000'000, false);
  double best = 1e9;
  std::size_t messages = 0, errors = 0;
  for (int trial = 0; trial < 5; ++trial) {
    // A new reassembler per trial, so no half-finished message from the end of one pass reaches
    // the next. The counts restart as well and at the end describe the last pass alone.
    IsoTpReassembler reassembler;
    messages = errors = 0;
    const auto start = Steady::now();
    for (std::size_t i = 0; i < traffic.frames.size(); ++i) {
      for (const IsoTpEvent& e : reassembler.Add(traffic.frames[i], i)) {
        ++(e.error == IsoTpError::None ? messages : errors);
      }
    }
    best = std::min(best, std::chrono::duration<double, std::nano>(Steady::now() - start).count() /
                              static_cast<double>(traffic.frames.size()));
  }
  if (errors != 0) std::fprintf(stderr, "isotp: %zu errors in generated traffic\n", errors);
  std::fprintf(stderr, "isotp: %zu messages\n", messages);
  std::printf("isotp_ns_per_frame %.1f ns\n", best);
}

// The mixed traffic as a candump log.
bool WriteMixedLog(const std::string& log) {
  const Generator traffic(1'000'000, true);
  std::FILE* file = std::fopen(log.c_str(), "w");
  if (file == nullptr) return false;
  for (const FrameRecord& r : traffic.frames) {
    unsigned long long bytes = 0;
    // Byte 0 ends up in the highest place, so the hex digits print in data order: 1, 2 ... 8
    // becomes 0102030405060708. Sixteen digits fit because every generated frame has length 8.
    for (int b = 0; b < 8; ++b) bytes = bytes << 8 | r.frame.data[b];
    std::fprintf(file,
                 r.frame.extended ? "(%lld.%06lld) can0 %08X#%016llX\n"
                                  : "(%lld.%06lld) can0 %03X#%016llX\n",
                 static_cast<long long>(r.timeNs / 1'000'000'000),
                 static_cast<long long>(r.timeNs % 1'000'000'000 / 1000), r.frame.id, bytes);
  }
  // Buffered lines may reach the disk only here, so a full disk can first show in the result of
  // fclose.
  return std::fclose(file) == 0;
}

void TransactionsFigure(const std::filesystem::path& dir) {
  const std::string log = (dir / "mixed.log").string(), out = (dir / "transactions.csv").string();
  if (!WriteMixedLog(log)) return (void)std::fprintf(stderr, "cannot write %s\n", log.c_str());
  const std::string command =
      std::string(TARV_CLI_PATH) + " transactions '" + log + "' > '" + out + "' 2>/dev/null";
  double best = 1e9;
  for (int trial = 0; trial < 3; ++trial) {
    std::filesystem::remove(out);
    // The time covers the whole command: the shell, the start of the program, reading the log and
    // writing the CSV.
    const auto start = Steady::now();
    if (std::system(command.c_str()) != 0) {
      return (void)std::fprintf(stderr, "transactions failed\n");
    }
    best = std::min(best, std::chrono::duration<double>(Steady::now() - start).count());
  }
  std::fprintf(stderr, "transactions: %ju bytes of CSV\n",
               static_cast<std::uintmax_t>(std::filesystem::file_size(out)));
  std::printf("transactions_1m_s %.3f s\n", best);
}

}  // namespace

int main(int argc, char** argv) {
  // --mixed-log FILE: only writes the mixed traffic there, to profile transactions with.
  if (argc == 3 && std::string(argv[1]) == "--mixed-log") return WriteMixedLog(argv[2]) ? 0 : 1;
  IsoTpFigure();
  const auto dir =
      std::filesystem::temp_directory_path() / ("tarv-protocols-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  TransactionsFigure(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
