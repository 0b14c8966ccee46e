/*
 * Plays recorded frames to a gateway while a capture session records what is sent and received.
 * The options are checked and the log is loaded before the session is made, and capturing starts
 * before the replayer does. The main thread then waits on an event that either the replayer's end
 * callback or a signal brings to a close. After the replayer is joined, its figures are printed,
 * the files are written, and failures are gathered into the exit status.
 */
#include <sys/eventfd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "cli_filter.h"
#include "cli_input.h"
#include "cli_link.h"
#include "cli_session.h"
#include "cli_summary.h"
#include "cli_user_side.h"
#include "commands.h"
#include "files/capture_file.h"
#include "gateway_config/gateway_exchange.h"
#include "replay/replayer.h"
#include "session/session.h"

namespace tarv::cli {

const char* const kReplayHelp =
    R"(usage: tarv-cli replay FILE... --mode M --gateway ADDR[:PORT] [--local-port P] [--stamped]
                       [--speed X] [--loop N] [--max-gap S] [--config-port P] [--filter TEXT]
                       [--direction receive|send|all] [--output FILE] [--line-limit N]
                       [--backup-dir DIR]

Connects to the gateway as capture does and writes the frames of FILE (a capture file, candump,
ASC or PCAP-NG/PCAP log) to it at their recorded times, recording each frame sent (and whatever
arrives meanwhile) as rows. FILE is read as it plays, again for each loop, so a log of any
length is replayed in a few megabytes; a pipe or FIFO plays once, as its frames come. Several
FILEs, or a folder (its files in the order a capture's backups age), play as one log in order.
  --speed X       times as fast as recorded (1); 0 sends as fast as the link takes, and over
                  UDP, which has no back pressure, as fast as the gateway's bus carries the
                  frames: at its baud rate, read from its configuration (port
                  --config-port P, 18801), or at 1000K when it does not answer
  --loop N        plays the log N times (1); 0 until stopped
  --max-gap S     shortens every gap between frames longer than S seconds to S
  --filter TEXT   only the frames the display filter TEXT shows, as convert takes it
  --direction D   only the frames recorded as received (receive, the default), sent, or all
  --output FILE   write the rows as a capture file at the end
  --line-limit N  rows per sequence before it is retired to a backup file (100000)
  --backup-dir D  where retired sequences go (default: Tarv's backup folder)
Prints the frames sent and how late they left (p50, p99 and the latest, in ms). SIGINT or
SIGTERM stops the replay at once; the rows recorded are still written. The exit status is 0
when the replay ended or was stopped and every file was written, 1 when a write to the gateway
or a file failed or FILE could no longer be read, 2 for bad arguments.
)";

int ReplayCommand(const std::vector<std::string>& argv) {
  const Args args(
      argv, {"--stamped"},
      {"--mode", "--gateway", "--local-port", "--speed", "--loop", "--max-gap", "--filter",
       "--direction", "--output", "--line-limit", "--backup-dir", "--config-port"});
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "tarv-cli replay: %s (see --help)\n", message.c_str());
    return 2;
  };
  if (!args.Error().empty()) return usage(args.Error());
  if (args.Positional().empty()) return usage("give a log FILE (or several, or a folder)");
  LinkSettings settings;
  if (std::string error; !ParseLinkOptions(args, settings, error)) return usage(error);
  ReplayOptions options;
  if (args.Has("--speed")) {
    // 0 is allowed here, as fast as the link takes; ParseSeconds takes only numbers above it.
    if (args.Get("--speed") == "0") {
      // Only the exact text "0" comes here; "0.0" goes to ParseSeconds and is refused.
      options.speed = 0;
    } else if (!ParseSeconds(args.Get("--speed"), 1e6, options.speed)) {
      return usage("--speed takes a number from 0 to 1000000");
    }
  }
  if (!args.Number("--loop", options.loops)) return usage("--loop takes 0 or more");
  if (args.Has("--max-gap")) {
    double seconds = 0;
    if (!ParseSeconds(args.Get("--max-gap"), kMaxDurationSeconds, seconds)) {
      return usage("--max-gap takes seconds above 0");
    }
    // Rounded, because a decimal fraction may be stored as a double slightly below it, and cutting
    // off would lose a nanosecond. 2.5 becomes 2500000000.
    options.maxGapNs = std::llround(seconds * 1e9);
  }
  std::uint32_t lineLimit = 100000;
  // A limit of 0 parses as a number, so it has to be refused separately.
  if (!args.Number("--line-limit", lineLimit) || lineLimit == 0) return usage("bad --line-limit");
  const std::optional<DisplayFilter> filter = FilterOfArgs(args, "replay", "receive");
  if (!filter) return 2;

  const std::optional<std::vector<std::string>> files = InputFiles(args.Positional());
  if (!files) return 1;
  // Used in messages only: the file's own name, or for three files "the 3 inputs".
  const std::string path =
      files->size() == 1 ? files->front() : "the " + std::to_string(files->size()) + " inputs";
  auto replayLog = std::make_shared<ReplayLog>();
  if (std::string error; !LoadReplayLog(*files, *filter, *replayLog, error)) {
    std::fprintf(stderr, "tarv-cli: cannot replay %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // An input that was not scanned has no frame count or duration to tell, and it cannot be read a
  // second time. That rules out --loop 0 as well as 2 or more.
  if (!replayLog->scanned) {
    if (options.loops != 1) {
      return usage(path + " is a pipe, which can be read once: --loop takes 1 for it");
    }
    std::fprintf(stderr, "tarv-cli: replaying the frames of %s as they come\n", path.c_str());
  } else {
    // Counting identifiers stops being exact at kMaxIdentifiersCounted, so from there on the
    // number is given as a lower bound.
    std::fprintf(stderr, "tarv-cli: replaying %llu frames of %s over %.3f s, %s%zu identifiers\n",
                 static_cast<unsigned long long>(replayLog->frameCount), path.c_str(),
                 static_cast<double>(replayLog->durationNs) / 1e9,
                 replayLog->identifiers >= ReplayLog::kMaxIdentifiersCounted ? "at least " : "",
                 replayLog->identifiers);
  }

  CliSession cli(args, settings, lineLimit);
  Session& session = cli.Get();
  // Only UDP at speed 0 needs this: there the recorded times set no pace and the link gives no
  // back pressure. The query is made before capturing starts.
  if (settings.workMode == WorkMode::Udp && options.speed <= 0) {
    // As fast as the bus takes: the gateway's baud rate, when it tells it.
    ExchangeOptions exchange;
    exchange.connectWait = std::chrono::milliseconds(1000);
    if (!args.Number("--config-port", exchange.configPort)) return usage("bad --config-port");
    // When the gateway does not answer, the text is left alone, and an empty text is reported
    // below as 1000K.
    if (const auto image = QueryGatewayConfig(settings.gatewayAddress, exchange)) {
      session.ConfigState().currentBaudRateText = std::string(BaudRateText(image->BaudRateCode()));
    }
    std::fprintf(stderr, "tarv-cli: paced to what a bus of %s carries%s\n",
                 session.ConfigState().currentBaudRateText.empty()
                     ? "1000K"
                     : session.ConfigState().currentBaudRateText.c_str(),
                 session.ConfigState().currentBaudRateText.empty()
                     ? " (the gateway did not tell its baud rate)"
                     : ", the gateway's baud rate");
  }
  // Capturing comes first so that the first frame sent can already be recorded. If it fails,
  // nothing has been played.
  if (!session.StartCapturing()) return 1;
  SendingEnd end = SendingEnd::Done;
  bool interrupted = false;
  ReplayProgress progress;
  LatenessRecord lateness;
  {
    // Declared before the replayer, so it is destroyed after it: the callback refers to both ended
    // and end, which must live as long as the callback can run.
    net::UniqueFd ended(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const auto replayer = session.MakeReplayer(replayLog, options, [&end, &ended](SendingEnd e) {
      // Stored before the event is signalled, so the reason is in place when the waiting thread
      // wakes.
      end = e;
      SignalEnd(ended.get());
    });
    replayer->Start();
    interrupted = WaitForEndOrSignal(ended.get());
    // Join alone would wait for the log to play to its end, which with --loop 0 does not come.
    if (interrupted) replayer->Stop();
    replayer->Join();
    // Copied out after Join, when the figures no longer change, because the replayer goes out of
    // scope with this block.
    progress = replayer->Progress();
    lateness = replayer->Lateness();
  }
  FinishCapture(session);
  std::printf("frames sent %llu\n", static_cast<unsigned long long>(progress.sent));
  // With no lateness recorded there is nothing to take percentiles of, so the line is left out.
  if (lateness.Count() > 0) {
    std::printf("lateness p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", lateness.PercentileMs(0.5),
                lateness.PercentileMs(0.99), lateness.MaxMs());
  }
  // From here a failure sets the status but does not return, so a failed write to the gateway does
  // not keep the rows from being saved. A stop by a signal is told but is no failure in itself.
  int status = 0;
  if (interrupted) std::fprintf(stderr, "tarv-cli: stopped by a signal\n");
  // A null text means that the replay ended in a way that needs no message and leaves the status
  // alone.
  if (const char* text = SendingEndText(end)) {
    std::fprintf(stderr, "tarv-cli: %s\n", text);
    status = 1;
  }
  if (WriteOutputFailed(args, session)) status = 1;
  if (ReportBackupFailures(session.Backup())) status = 1;
  // Datagrams the system refused are counted during the capture and do not end the replay, so they
  // are turned into a failure only here.
  if (const std::uint64_t errors = session.Capture().Counters().sendErrors; errors != 0) {
    std::fprintf(stderr, "tarv-cli: %llu datagrams the system would not send\n",
                 static_cast<unsigned long long>(errors));
    status = 1;
  }
  return status;
}

}  // namespace tarv::cli
