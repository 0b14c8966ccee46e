/*
 * Gathers traffic statistics from one or more inputs and prints them as CSV or as a summary. The
 * format of the first input picks one of two paths: capture files are read in turn on one shared
 * clock, while other logs go through a LogReader whose times are shifted to start at zero. Both
 * paths fill the same CaptureStatistics, which also carries the filter, and leave an error text, a
 * frame count and a note of what was skipped. The shared checks after them decide whether anything
 * is printed, so a failed read leaves stdout empty.
 */
#include <cstdio>

#include <utility>

#include "cli_filter.h"
#include "cli_input.h"
#include "commands.h"
#include "files/capture_file.h"
#include "formats/log_format.h"
#include "gateway_config/config_block.h"
#include "traffic/capture_statistics.h"

namespace tarv::cli {

const char* const kStatsHelp =
    R"(usage: tarv-cli stats FILE... [--summary [--baud RATE]] [--filter TEXT]
                      [--direction all|receive|send]

Reads FILE (a capture file, or a candump, ASC or PCAP-NG/PCAP log; a pipe or FIFO too) and
prints its traffic. Several FILEs, or a folder (its files in the order a capture's backups age), are read as one
timeline in order: the interval stamps of a capture's backups run on across them. Capture
files and other logs are not read together, and a pipe only on its own.

Without --summary, CSV: a header line, then one line per identifier (Receive before Send,
Standard before Extended, then by identifier):
  direction,id_type,can_id,count,remote,dlc,last_data,first_s,last_s,
  period_mean_ms,period_min_ms,period_max_ms,jitter_ms
direction, id_type, can_id, dlc and last_data are the texts of the identifier's last row. The
periods are the times between its rows in file order (empty for a single row); a time that
goes back is left out of them. Jitter is the standard deviation of the periods.

The CSV lists the first 16384 identifiers (per direction); the frames of any others are
counted on stderr.

With --summary, one "name value" a line: frames, receive, send, standard, extended, remote,
ids (the identifiers listed, per direction, at most 16384), identifiers (the different
identifiers of either direction, exactly, however many), duration_s, frames_per_s; with --baud RATE (10K 20K 50K 100K 125K 250K 500K 1000K) also
the bits the frames took on the wire with their stuff bits, bus_load_percent and
peak_load_percent (the busiest second, seconds counted from the first frame). Error frames do
not reach a capture through the gateway and are not counted.

Times: an interval stamp is its seconds; a detailed stamp counts from the file's first detailed
stamp, read as calendar fields; a log's times count from its first frame. Rows that are not
frames are skipped and counted on stderr; a FILE that holds rows or packets but no frame fails.
A load above 100% means the frames could not have been on a bus of that rate: it is told on
stderr, as the baud rate is then probably not the bus's.

With a filter only the rows it shows are counted (the others are counted on stderr):
)";

namespace {

int Usage(const std::string& message) {
  std::fprintf(stderr, "tarv-cli stats: %s (see --help)\n", message.c_str());
  return 2;
}

void PrintCsv(const CaptureStatistics& s) {
  std::printf(
      "direction,id_type,can_id,count,remote,dlc,last_data,first_s,last_s,period_mean_ms,"
      "period_min_ms,period_max_ms,jitter_ms\n");
  const std::vector<IdStats> entries = s.ids.Entries();
  // Ordered() yields positions, not entries: the same index has to be used for `entries` and for
  // `s.texts`, which run in parallel.
  for (std::size_t i : s.Ordered()) {
    const IdStats& e = entries[i];
    const KeyTexts& t = s.texts[i];
    std::printf("%s,%s,%s,%llu,%llu,%s,%s,%.3f,%.3f", t.direction.c_str(), t.idType.c_str(),
                t.canId.c_str(), static_cast<unsigned long long>(e.count),
                static_cast<unsigned long long>(e.remoteCount), t.dataLength.c_str(),
                t.data.c_str(), static_cast<double>(e.firstNs) / kNsPerSecond,
                static_cast<double>(e.lastNs) / kNsPerSecond);
    // An identifier seen once has no period. The four commas end the last_s field and leave the
    // four period columns empty, so the line still has the header's 13 columns.
    if (e.periods == 0) {
      std::printf(",,,,\n");
    } else {
      std::printf(",%.3f,%.3f,%.3f,%.3f\n", e.PeriodMeanMs(),
                  static_cast<double>(e.periodMinNs) / kNsPerMs,
                  static_cast<double>(e.periodMaxNs) / kNsPerMs, e.JitterMs());
    }
  }
}

void PrintSummary(const CaptureStatistics& s, const BaudRate* baud) {
  const BusTotals& t = s.bus.Totals();
  const auto line = [](const char* name, unsigned long long value) {
    std::printf("%s %llu\n", name, value);
  };
  line("frames", t.frames);
  line("receive", t.received);
  line("send", t.sent);
  line("standard", t.standard);
  line("extended", t.extended);
  line("remote", t.remote);
  line("ids", s.ids.Size());
  // This can be larger than or smaller than `ids`: it counts each identifier once over both
  // directions and has no limit, whereas `ids` counts per direction and stops at the aggregator's
  // maximum.
  line("identifiers", s.ids.Distinct().Total());
  std::printf("duration_s %.3f\nframes_per_s %.1f\n", t.DurationSeconds(), t.FramesPerSecond());
  // Without a rate there is no load to work out, and the bits were not gathered either, since
  // StatsCommand sets gatherBits only when a rate was given.
  if (baud == nullptr) return;
  line("bits", t.bits);
  const double load = t.LoadPercent(baud->bitsPerSecond);
  const double peak = t.PeakLoadPercent(baud->bitsPerSecond);
  std::printf("bus_load_percent %.2f\npeak_load_percent %.2f\n", load, peak);
  // This is only a warning: the figures are already printed and the exit status does not change.
  if (load > 100.0 || peak > 100.0) {
    std::fprintf(stderr,
                 "tarv-cli: a load of %.2f%% (peak %.2f%%) cannot be on a bus of %s: the baud rate "
                 "is probably wrong\n",
                 load, peak, std::string(baud->text).c_str());
  }
}

}  // namespace

int StatsCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {"--summary"}, {"--baud", "--filter", "--direction"});
  if (!args.Error().empty()) return Usage(args.Error());
  if (args.Positional().empty()) return Usage("needs a FILE (or several, or a folder)");
  const BaudRate* baud = nullptr;
  if (args.Has("--baud")) {
    if (!args.Has("--summary")) return Usage("--baud goes with --summary");
    // The loop binds by reference so that `baud` points into the table itself; with a copy per
    // round the pointer would dangle after the loop. The text has to match exactly, so "500k" is
    // refused.
    for (const BaudRate& rate : kBaudRates) {
      if (rate.text == args.Get("--baud")) baud = &rate;
    }
    if (baud == nullptr) return Usage("--baud takes 10K 20K 50K 100K 125K 250K 500K or 1000K");
  }
  std::optional<DisplayFilter> filter = FilterOfArgs(args, "stats");
  if (!filter) return 2;
  const std::optional<std::vector<std::string>> files = InputFiles(args.Positional());
  if (!files) return 1;
  CaptureStatistics statistics;
  // What to gather and which rows to count must be settled before the first row is added. Bits are
  // gathered only together with the bus totals, because --baud was refused above without
  // --summary.
  statistics.gatherBus = args.Has("--summary");
  statistics.gatherBits = baud != nullptr;
  statistics.filter = std::move(*filter);
  std::uint64_t framesRead = 0;
  std::string skippedKinds, error, failedIn;
  // The first input is opened once: it may be a pipe.
  std::optional<LogInput> first = OpenLogInput(files->front(), std::nullopt, error);
  if (!first) {
    std::fprintf(stderr, "tarv-cli: cannot open %s: %s\n", files->front().c_str(), error.c_str());
    return 1;
  }
  // Used only in the message about finding no frames, which concerns all inputs together; read
  // errors name the single file in `failedIn`.
  const std::string path =
      files->size() == 1 ? files->front() : "the " + std::to_string(files->size()) + " inputs";
  if (first->format == LogFormat::Tarv) {
    // The files of one capture on one clock: interval stamps run on across its backups.
    RowClock clock;
    for (const std::string& file : *files) {
      // The first round takes over the input opened above and empties `first`, so every later
      // round opens its own file. With A, B and C, A is not opened a second time, while B and C
      // are opened here.
      const std::optional<LogInput> input =
          first ? std::exchange(first, std::nullopt) : OpenLogInput(file, std::nullopt, error);
      if (!input) {
        std::fprintf(stderr, "tarv-cli: cannot open %s: %s\n", file.c_str(), error.c_str());
        return 1;
      }
      if (input->format != LogFormat::Tarv) {
        // No reader has been attached to this file yet, so it has to be closed here.
        std::fclose(input->file);
        std::fprintf(stderr,
                     "tarv-cli: %s and %s cannot be read as one timeline: a capture file's "
                     "times count from its start, a log's are times of day\n",
                     files->front().c_str(), file.c_str());
        return 1;
      }
      CaptureFileReader reader;
      reader.Attach(input->file);
      ReadCaptureStatistics(reader, statistics, &clock);
      error = reader.Error();
      // The first file that fails ends the reading. The error is reported after both paths join,
      // and the rows gathered so far are not printed.
      if (!error.empty()) {
        failedIn = file;
        break;
      }
    }
    // Filtered rows count as read. If a filter hides all 40 frames of a file, this gives 40, and
    // the result is an empty table instead of "no frames found".
    framesRead = statistics.framesCounted + statistics.rowsFiltered;
    if (statistics.rowsSkipped != 0) skippedKinds = "rows that are not frames";
  } else {
    // A log's times count from its first frame, as decode counts them.
    FrameInput input;
    if (files->size() == 1) {
      // The open file is handed on instead of the name, as a pipe could not be read again from its
      // start.
      input.reader = MakeLogReader(first->format, first->file, 0);
      input.name = files->front();
    } else {
      // With several inputs the first was opened only to learn its format. It is closed here, and
      // OpenFrameInputs starts again from the whole list of names.
      std::fclose(first->file);
      input = OpenFrameInputs(*files);
      if (!input.reader) return 1;
    }
    LogReader& reader = *input.reader;
    FrameRecord r;
    std::optional<std::int64_t> firstNs;
    while (reader.Next(r)) {
      // The origin comes from the first frame read, before the statistics see it, so a filter does
      // not move it. With a first frame at 1000.5 s, one at 1002.0 s is counted at 1.5 s.
      if (!firstNs) firstNs = r.timeNs;
      r.timeNs = NsBetween(*firstNs, r.timeNs);
      statistics.Add(r);
    }
    error = reader.Error();
    failedIn = input.FailedIn();
    framesRead = reader.Counts().frames;
    skippedKinds = reader.Counts().SkippedKinds();
    if (!skippedKinds.empty()) std::fprintf(stderr, "tarv-cli: skipped %s\n", skippedKinds.c_str());
  }
  if (!error.empty()) {
    std::fprintf(stderr, "tarv-cli: cannot read %s: %s\n", failedIn.c_str(), error.c_str());
    return 1;
  }
  // Both conditions are needed: an input with neither frames nor skipped content is not a failure
  // here and gives a bare header or a summary of zeros.
  if (framesRead == 0 && !skippedKinds.empty()) {
    std::fprintf(stderr, "tarv-cli: no frames found in %s\n", path.c_str());
    return 1;
  }
  if (args.Has("--summary")) {
    PrintSummary(statistics, baud);
  } else {
    PrintCsv(statistics);
  }
  if (statistics.ids.FramesNotKept() != 0) {
    std::fprintf(stderr,
                 "tarv-cli: %llu frames of identifiers past the first %zu are not listed; of "
                 "%llu identifiers in all\n",
                 static_cast<unsigned long long>(statistics.ids.FramesNotKept()),
                 IdAggregator::kMaxKeys,
                 static_cast<unsigned long long>(statistics.ids.Distinct().Total()));
  }
  if (statistics.rowsSkipped != 0) {
    std::fprintf(stderr, "tarv-cli: %llu rows that are not frames skipped\n",
                 static_cast<unsigned long long>(statistics.rowsSkipped));
  }
  if (statistics.rowsFiltered != 0) {
    std::fprintf(stderr, "tarv-cli: %llu rows that the filter does not show left out\n",
                 static_cast<unsigned long long>(statistics.rowsFiltered));
  }
  // The flush pushes out what is still buffered, and ferror catches a write that failed earlier,
  // so a full disk or a closed pipe gives status 1.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace tarv::cli
