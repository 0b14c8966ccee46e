// Timeline figures over a capture of 20,000,000 rows as 20 backups of 1,000,000 rows (about
// 2.8 GB, written once into the folder given and kept): timeline_first_rows_ms,
// timeline_index_vs_wc, timeline_rss_mb (and the same for 5,000,000 rows, for comparison),
// timeline_seek_p99_ms, timeline_filter_20m_s.
//
// The memory figure is a process's peak, so each size is measured by a run of this program of
// its own: `bench_timeline --rss N FOLDER` opens the first N files.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/frame_row.h"
#include "files/capture_file.h"
#include "filter/display_filter.h"
#include "timeline/timeline.h"
#include "timeline/timeline_selection.h"

// Writes the capture if it is not there yet, then measures in this process the first screen, the
// indexing, the seeks and the filter, with wc -l over the same files as the yardstick. Peak memory
// cannot be lowered again within a process, so RssOfRun starts this program anew for each size and
// reads one number from its output. The children are given this environment.
extern char** environ;

using namespace tarv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 20;
// WriteCapture goes by file names alone, so after a change to this or to what a row holds, the
// folder must be emptied by hand.
constexpr std::uint64_t kRowsPerFile = 1'000'000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The writer, OpenFiles and the wc command all take their names from here: 0 gives backup-00.txt,
// 19 gives backup-19.txt.
std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "backup-%02d.txt", i);
  return name;
}

// Rows at 2,000 frames a second whose times run on across the files, as a capture's backups
// hold them; identifier 100 is one row in a hundred.
bool WriteCapture(const fs::path& folder) {
  fs::create_directories(folder);
  std::mt19937_64 random(7);
  std::uint64_t row = 0;
  for (int f = 0; f < kFiles; ++f) {
    const fs::path path = folder / FileName(f);
    if (fs::exists(path)) {
      // The row number moves on past a kept file, so times and the place of identifier 100 in
      // later files come out the same as in a full run. The random generator does not move on, so
      // their other values may differ.
      row += kRowsPerFile;
      continue;
    }
    // Written under another name and renamed only after a good Close, so a run cut short leaves
    // nothing that the exists check above would take for a whole file.
    const std::string part = path.string() + ".part";
    CaptureFileWriter writer;
    if (!writer.Open(part, "192.168.1.100")) return false;
    // The texts of a row are views into these buffers, so each row must be written before the next
    // one overwrites them.
    char number[24], time[48], id[16], length[4] = "8", data[32];
    for (std::uint64_t i = 0; i < kRowsPerFile; ++i, ++row) {
      const std::uint64_t r = random();
      // One row in a hundred, 10,000 per file, gets 0x100. The others fall in 0x101 to 0x6DC and
      // so never add to that count.
      const std::uint32_t canId =
          row % 100 == 37 ? 0x100 : 0x101 + static_cast<std::uint32_t>(r % 1500);
      std::uint8_t bytes[8];
      for (int b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(r >> (b * 8));
      // The number column starts again at 0 in each file, while the time goes on from the overall
      // row: two rows share each millisecond, so row 5000 is at 2500 ms.
      RowTexts texts{std::string_view(number, WriteUnsigned(number, i)),
                     r % 10 == 0 ? "Send" : "Receive",
                     row == 0 ? std::string_view("0")
                              : std::string_view(time, WriteIntervalTime(time, row / 2)),
                     std::string_view(id, WriteCanId(id, canId)),
                     "Data Frame",
                     "Standard",
                     std::string_view(length, 1),
                     std::string_view(data, WriteDataBytes(data, bytes, 8))};
      writer.WriteRow(texts);
    }
    if (!writer.Close().ok) return false;
    fs::rename(part, path);
  }
  return true;
}

// Files are added in time order and all before Start. Indexing may still be running on return, so
// a caller that needs every row calls WaitIndexed. Null means a file could not be added, and the
// reason has been printed.
std::unique_ptr<Timeline> OpenFiles(const fs::path& folder, int files) {
  auto timeline = std::make_unique<Timeline>();
  std::string error;
  for (int f = 0; f < files; ++f) {
    if (!timeline->AddFile((folder / FileName(f)).string(), error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return nullptr;
    }
  }
  timeline->Start();
  return timeline;
}

// A screen of the table: 40 rows from `first`, every column's text.
std::size_t ReadScreen(Timeline& timeline, std::uint64_t first) {
  std::size_t bytes = 0;
  TimelineRow row;
  // Row returning false ends the screen early, so a start near the end reads fewer than 40 rows.
  for (std::uint64_t r = first; r < first + 40 && timeline.Row(r, row); ++r) {
    for (const std::string_view text : row.Texts()) bytes += text.size();
  }
  return bytes;
}

std::optional<DisplayFilter> OnePercent() {
  FilterError error;
  return DisplayFilter::Parse("100", DirectionChoice::All, error);
}

// The table open at its end, the filter applied, Frames by ID filled: the peak memory.
int MeasureRss(const fs::path& folder, int files) {
  auto timeline = OpenFiles(folder, files);
  if (!timeline) return 1;
  timeline->WaitIndexed();
  const auto filter = OnePercent();
  TimelineSelection shown(*timeline, TimelineSelection::ShownBy(*filter));
  shown.Start();
  shown.Wait();
  const auto ids = timeline->IdCounts();
  // Rows that pass lie 100 apart, so the last 40 of them are 40 separate places in the files, each
  // read as a screen.
  for (std::uint64_t n = shown.Count() - 40; n < shown.Count(); ++n)
    ReadScreen(*timeline, *shown.Nth(n));
  ReadScreen(*timeline, timeline->RowCount() - 40);
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes, hence the 1024. Only this number may go to standard
  // output, since RssOfRun parses it; the details go to standard error.
  std::printf("%.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fprintf(stderr, "%llu rows, %zu shown, %zu identifiers\n",
               static_cast<unsigned long long>(timeline->RowCount()),
               static_cast<std::size_t>(shown.Count()), ids.size());
  return 0;
}

// Runs this program with --rss and returns the megabytes it prints, or -1 if the pipe, the start
// or the read fails.
double RssOfRun(const char* self, const fs::path& folder, int files) {
  int pipe[2];
  if (::pipe(pipe) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe[0]);
  std::string count = std::to_string(files), dir = folder.string();
  char* args[] = {const_cast<char*>(self), const_cast<char*>("--rss"), count.data(), dir.data(),
                  nullptr};
  pid_t pid = 0;
  // posix_spawn takes self as a path and does not search PATH.
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  char out[64] = {};
  // This process has closed its own write end by now, so a child that exits without printing gives
  // end of file here and not an endless wait. Reading one byte less than the zeroed buffer keeps
  // the text terminated for atof.
  const ssize_t n = spawned == 0 ? ::read(pipe[0], out, sizeof out - 1) : -1;
  ::close(pipe[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  return n > 0 ? std::atof(out) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--rss") return MeasureRss(argv[3], std::atoi(argv[2]));
  const fs::path folder = argc > 1 ? argv[1] : "timeline-20m";
  if (!WriteCapture(folder)) return std::fprintf(stderr, "cannot write %s\n", folder.c_str()), 1;

  // Every file read once, so that both the index and wc read them from the page cache.
  std::string wc = "wc -l";
  for (int f = 0; f < kFiles; ++f) wc += " '" + (folder / FileName(f)).string() + "'";
  wc += " > /dev/null";
  if (std::system(wc.c_str()) != 0) return 1;
  double wcSeconds = 1e9;
  for (int trial = 0; trial < 3; ++trial) {
    const auto start = Clock::now();
    if (std::system(wc.c_str()) != 0) return 1;
    wcSeconds = std::min(wcSeconds, Seconds(Clock::now() - start));
  }

  double firstMs = 1e9, indexSeconds = 1e9;
  std::unique_ptr<Timeline> timeline;
  for (int trial = 0; trial < 3; ++trial) {
    // The previous trial's timeline is destroyed before the clock starts.
    timeline.reset();
    const auto start = Clock::now();
    timeline = OpenFiles(folder, kFiles);
    if (!timeline) return 1;
    while (timeline->RowCount() < 40) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ReadScreen(*timeline, 0);
    firstMs = std::min(firstMs, Seconds(Clock::now() - start) * 1000);
    timeline->WaitIndexed();
    // Counted from the same start as the first screen, so the index time includes opening the
    // files and reading that screen.
    indexSeconds = std::min(indexSeconds, Seconds(Clock::now() - start));
  }
  if (timeline->RowCount() != kFiles * kRowsPerFile) {
    std::fprintf(stderr, "the timeline has %llu rows\n",
                 static_cast<unsigned long long>(timeline->RowCount()));
  }
  std::printf("timeline_first_rows_ms %.1f ms\n", firstMs);
  std::printf("timeline_index_vs_wc %.2f x\n", indexSeconds / wcSeconds);
  std::fprintf(stderr, "index %.3f s, wc -l %.3f s\n", indexSeconds, wcSeconds);

  std::mt19937_64 random(11);
  std::vector<double> seeks;
  for (int i = 0; i < 1000; ++i) {
    // Leaving out the last 40 rows keeps every screen full. The fixed seed gives the same places
    // on each run.
    const std::uint64_t row = random() % (timeline->RowCount() - 40);
    const auto start = Clock::now();
    ReadScreen(*timeline, row);
    seeks.push_back(Seconds(Clock::now() - start) * 1000);
  }
  std::sort(seeks.begin(), seeks.end());
  // With 1000 seeks this is index 990 of the sorted times, with nine slower ones above it.
  std::printf("timeline_seek_p99_ms %.2f ms\n", seeks[seeks.size() * 99 / 100]);

  const auto filter = OnePercent();
  double filterSeconds = 1e9;
  for (int trial = 0; trial < 3; ++trial) {
    TimelineSelection shown(*timeline, TimelineSelection::ShownBy(*filter));
    const auto start = Clock::now();
    shown.Start();
    shown.Wait();
    filterSeconds = std::min(filterSeconds, Seconds(Clock::now() - start));
    // 20,000,000 / 100 = 200,000 rows should pass. A different count is reported, but the figure
    // is still printed.
    if (shown.Count() != kFiles * kRowsPerFile / 100) {
      std::fprintf(stderr, "the filter shows %llu rows\n",
                   static_cast<unsigned long long>(shown.Count()));
    }
  }
  std::printf("timeline_filter_20m_s %.3f s\n", filterSeconds);
  timeline.reset();

  const double rss20 = RssOfRun(argv[0], folder, kFiles), rss5 = RssOfRun(argv[0], folder, 5);
  std::printf("timeline_rss_mb %.1f MB\n", rss20);
  std::printf("timeline_rss_5m_mb %.1f MB\n", rss5);
  return 0;
}
