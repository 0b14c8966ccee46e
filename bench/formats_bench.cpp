// Log format figures over 1,000,000 varied frames: export_asc_1m_s, export_pcapng_1m_s,
// import_candump_1m_s, import_asc_1m_s, import_pcapng_1m_s (read and packed into table rows),
// and import_candump_vs_python_can (python-can's candump reader over the same file, divided by
// our reader's time; printed only when python3-can is installed).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/log_format.h"

namespace {

using namespace tarv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kFrames = 1'000'000;

// The fixed seed gives the same frames in every run, so figures of different runs compare. One
// draw r decides the fields of a frame by its bits, and eight more draws fill its data.
std::vector<FrameRecord> Frames() {
  std::mt19937_64 rng(11);
  std::vector<FrameRecord> frames(kFrames);
  std::int64_t time = 1'797'300'000LL * kLogNsPerSecond;
  for (FrameRecord& f : frames) {
    const std::uint64_t r = rng();
    // Bit 0 picks the identifier format, and the bits from 8 up give the identifier, cut to 29
    // bits for an extended frame and 11 for a standard one. Bits 1 to 4 must all be zero for a
    // remote frame, so about one frame in 16 is remote.
    f.frame.extended = r & 1;
    f.frame.id = static_cast<std::uint32_t>(r >> 8) & (f.frame.extended ? 0x1FFFFFFF : 0x7FF);
    f.frame.remote = (r & 0x1E) == 0;
    f.frame.length = static_cast<std::uint8_t>((r >> 40) % 9);
    // All eight bytes are set, also when the length is shorter, so bytes past the length are not
    // zero.
    for (int b = 0; b < 8; ++b) f.frame.data[b] = static_cast<std::uint8_t>(rng());
    f.direction = r & 0x20 ? Direction::Send : Direction::Receive;
    // The shift leaves 16 bits, so a gap lies between 50,000 and 115,535 ns and the times rise
    // strictly.
    time += static_cast<std::int64_t>(50'000 + (r >> 48) % 400'000);
    f.timeNs = time;
  }
  return frames;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Export(const std::vector<FrameRecord>& frames, const std::string& path, LogFormat format) {
  std::string error;
  // The clock covers creating the writer, all writes and Close, so work the writer leaves until
  // Close is counted too. A failed Close is reported on stderr, but the time is still returned.
  const auto start = Clock::now();
  const auto writer = CreateLogWriter(path, format, "", error);
  for (const FrameRecord& f : frames) writer->Write(f);
  if (!writer->Close().ok) std::fprintf(stderr, "formats bench: cannot write %s\n", path.c_str());
  return Seconds(Clock::now() - start);
}

// Read alone, frame by frame, as python-can's reader gives its messages.
double ReadOnly(const std::string& path) {
  std::string error;
  const auto start = Clock::now();
  const auto reader = OpenLogReader(path, std::nullopt, 0, error);
  FrameRecord f;
  std::size_t frames = 0;
  while (reader->Next(f)) ++frames;
  const double seconds = Seconds(Clock::now() - start);
  // A wrong frame count is only reported. The time is returned all the same, so a figure counts
  // only when stderr is quiet.
  if (frames != kFrames)
    std::fprintf(stderr, "formats bench: %s: %zu frames\n", path.c_str(), frames);
  return seconds;
}

// Read and packed as the table keeps rows.
double Import(const std::string& path) {
  std::string error;
  const auto start = Clock::now();
  const auto reader = OpenLogReader(path, std::nullopt, 0, error);
  RowSequence rows;
  FrameRecord f;
  // -1 means that no frame has been read yet. The first frame's time becomes zero for the rows,
  // and later ones are whole milliseconds after it: a frame 2,500,000 ns later gets 2.
  std::int64_t first = -1;
  while (reader->Next(f)) {
    if (first < 0) first = f.timeNs;
    rows.AppendFrame(
        static_cast<std::uint32_t>(rows.size()), f.direction,
        TimeStamp::Interval(static_cast<std::uint64_t>((f.timeNs - first) / 1'000'000)), f.frame);
  }
  const double seconds = Seconds(Clock::now() - start);
  if (rows.size() != kFrames)
    std::fprintf(stderr, "formats bench: %s: %zu rows\n", path.c_str(), rows.size());
  return seconds;
}

// Takes the fastest run, since other load on the machine can only add time. The start value of 1e9
// seconds is above any real run.
template <typename F>
double Best(F run, int trials = 3) {
  double best = 1e9;
  for (int i = 0; i < trials; ++i) best = std::min(best, run());
  return best;
}

}  // namespace

int main() {
  // The process id in the name keeps benches that run at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("tarv-formats-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<FrameRecord> frames = Frames();
  const std::string asc = (dir / "f.asc").string(), pcapng = (dir / "f.pcapng").string(),
                    candump = (dir / "f.log").string();
  // The exports have to come first: the files their last trial leaves behind are what the import
  // figures read.
  std::printf("export_asc_1m_s %.3f s\n",
              Best([&] { return Export(frames, asc, LogFormat::Asc); }));
  std::printf("export_pcapng_1m_s %.3f s\n",
              Best([&] { return Export(frames, pcapng, LogFormat::Pcapng); }));
  // Written once and not timed, only as input for the candump figures below.
  Export(frames, candump, LogFormat::Candump);
  std::printf("import_candump_1m_s %.3f s\n", Best([&] { return Import(candump); }));
  std::printf("import_asc_1m_s %.3f s\n", Best([&] { return Import(asc); }));
  std::printf("import_pcapng_1m_s %.3f s\n", Best([&] { return Import(pcapng); }));

  // python-can over the same file, timed inside Python so that its start-up is not counted,
  // against our reader alone: both turn lines into frames and keep none.
  const double ours = Best([&] { return ReadOnly(candump); });
  // The \n escapes are real line breaks inside the shell's double quotes, so Python gets a script
  // of four lines, with the log's path as sys.argv[1]. Error output is dropped, so a missing
  // python-can shows only as missing output.
  const std::string command =
      "/usr/bin/python3 -c \"import can, sys, time\nt = time.perf_counter()\nn = sum(1 for _ in "
      "can.CanutilsLogReader(sys.argv[1]))\nprint(time.perf_counter() - t)\" '" +
      candump + "' 2>/dev/null";
  if (std::FILE* python = popen(command.c_str(), "r")) {
    double theirs = 0;
    // Without a number from Python, the figure is left out and the bench goes on. The ratio is
    // Python's time over ours: 12 s against 0.5 s prints 24.0 x.
    if (std::fscanf(python, "%lf", &theirs) == 1 && theirs > 0) {
      std::printf("import_candump_vs_python_can %.1f x\n", theirs / ours);
    }
    pclose(python);
  }
  // With an error code, remove_all reports a failure without throwing, so a leftover directory
  // does not fail the bench.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
