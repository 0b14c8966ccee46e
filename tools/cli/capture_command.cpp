/*
 * Runs one capture from the command line, start to finish. The options are checked first, then a
 * session is built and observers are attached that turn the frame count and link events into
 * writes on two eventfds. The command sleeps in WaitForEnd until one of these, a stop signal or
 * the duration wakes it. After that it finishes the capture, writes the output, prints the summary
 * and folds each kind of failure into the exit status.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>

#include "cli_args.h"
#include "cli_link.h"
#include "cli_session.h"
#include "cli_summary.h"
#include "cli_user_side.h"
#include "commands.h"
#include "files/capture_file.h"
#include "net/socket.h"
#include "session/session.h"

namespace tarv::cli {

// The defaults and limits in this text are repeated by hand: 100000 is lineLimit's initial value
// in CaptureCommand, and 2592000 is kMaxDurationSeconds (30 * 24 * 3600), which the --duration
// error message spells out too. Change them together.
const char* const kCaptureHelp =
    R"(usage: tarv-cli capture --mode tcp-client|tcp-server|udp --gateway ADDR[:PORT]
                        [--local-port P] [--stamped] [--time interval|detailed]
                        [--line-limit N] [--count N] [--duration S] [--output FILE]
                        [--backup-dir DIR]

Captures frames from a gateway through the same engine as the desktop application.

  --mode M          tcp-client: connect to the gateway's data port (the gateway is a TCP server)
                    tcp-server: wait for the gateway to connect to --local-port; connections
                                from any other address are refused
                    udp:        receive the gateway's datagrams on --local-port
  --gateway A[:P]   the gateway's IPv4 address and data port (port 8888 when left out)
  --local-port P    this side's port in tcp-server and udp modes (4001)
  --stamped         the gateway puts a 4-byte time stamp ahead of every frame
  --time T          time stamps as interval seconds (default) or the detailed local time
  --line-limit N    rows per sequence before it is retired to a backup file (100000)
  --count N         end after N frames recorded
  --duration S      end after S seconds (at most 2592000, 30 days)
  --output FILE     write the rows of the last sequence as a capture file at the end
  --backup-dir DIR  where retired sequences go (default: Tarv's backup folder)

It ends at --count, --duration, SIGINT or SIGTERM, or when the gateway closes the connection,
and prints a summary to stderr. The exit status is 0 when the capture ran to its end, nothing
was lost (no kernel drops, no partial record, no failed backup) and every file was written.
)";

namespace {

// Adds 1 to an eventfd's counter, which makes it readable. Nobody reads the counter back, so it
// stays readable, and an event that comes before WaitForEnd starts polling still ends the wait.
void Signal(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// Waits for SIGINT or SIGTERM, the frame count, the end of the link, or the duration.
void WaitForEnd(int countReached, int linkEnded, double durationSeconds) {
  // A signalfd only receives signals that are blocked; one left unblocked would take its usual
  // action instead of waking the poll.
  net::UniqueFd signalFd(::signalfd(-1, &StopSignals(), SFD_CLOEXEC));
  pollfd fds[3] = {{signalFd.get(), POLLIN, 0}, {countReached, POLLIN, 0}, {linkEnded, POLLIN, 0}};
  timespec timeout{};
  // Splits the seconds for ppoll: 1.5 becomes tv_sec 1 and tv_nsec 500000000.
  timeout.tv_sec = static_cast<time_t>(durationSeconds);
  timeout.tv_nsec =
      static_cast<long>((durationSeconds - static_cast<double>(timeout.tv_sec)) * 1e9);
  // A duration of 0 means no timeout, so the wait is open-ended. Only an interrupted call is
  // repeated. Which descriptor woke it isn't looked at, as the caller does the same for every
  // ending.
  while (::ppoll(fds, 3, durationSeconds > 0 ? &timeout : nullptr, nullptr) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Returns 2 for a bad command line, 1 when the capture can't start or something failed or was
// lost, and 0 otherwise. Usage errors return before any session exists.
int CaptureCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {"--stamped"},
                  {"--mode", "--gateway", "--local-port", "--time", "--line-limit", "--count",
                   "--duration", "--output", "--backup-dir"});
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "tarv-cli capture: %s (see --help)\n", message.c_str());
    return 2;
  };
  if (!args.Error().empty()) return usage(args.Error());
  if (!args.Positional().empty()) return usage("unexpected " + args.Positional()[0]);

  LinkSettings settings;
  if (std::string error; !ParseLinkOptions(args, settings, error)) return usage(error);
  const std::string time = args.Get("--time", "interval");
  if (time != "interval" && time != "detailed") return usage("--time must be interval or detailed");
  std::uint32_t lineLimit = 100000;
  std::uint64_t count = 0;
  double duration = 0;
  // Number also succeeds when the option is absent and leaves the default in place, so the zero
  // test only catches a limit given as 0.
  if (!args.Number("--line-limit", lineLimit) || lineLimit == 0) return usage("bad --line-limit");
  if (!args.Number("--count", count)) return usage("bad --count");
  // ParseSeconds refuses an empty text, so it's called only when the option was given; otherwise
  // duration stays 0, which WaitForEnd takes as no time limit.
  if (args.Has("--duration") &&
      !ParseSeconds(args.Get("--duration"), kMaxDurationSeconds, duration)) {
    return usage("--duration must be a number of seconds above 0 and at most 2592000");
  }

  CaptureOptions captureOptions;
  // The session gets the count too; the observer below only ends the wait.
  captureOptions.frameLimit = count;
  CliSession cli(args, settings, lineLimit, captureOptions);
  Session& session = cli.Get();
  MonitorLog& log = session.Log();
  session.Recording().SetTimeDisplayFormat(time == "detailed" ? TimeDisplayFormat::Detailed
                                                              : TimeDisplayFormat::Interval);
  // Nonblocking, so a write from an observer can't stall the code that calls it.
  net::UniqueFd countReached(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  net::UniqueFd linkEnded(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // A count of 0 is the same as no --count: without this observer countReached never becomes
  // readable.
  if (count != 0) {
    // The running total lives in the lambda and carries over from batch to batch, hence mutable.
    // With a count of 100 and batches of 64, the 36th received frame of the second batch signals.
    // Sent frames don't count, and testing for equality signals once rather than on every later
    // frame.
    session.AddFrameObserver([&countReached, count, received = std::uint64_t{0}](
                                 std::span<const FrameRecord> records) mutable {
      for (const FrameRecord& r : records) {
        if (r.direction == Direction::Receive && ++received == count) Signal(countReached.get());
      }
    });
  }
  session.AddLinkObserver([&linkEnded](const LinkEvent& event) {
    // A refused stranger is only reported and the capture goes on; any other link event ends the
    // wait.
    if (event.kind == LinkEvent::Kind::ForeignConnection) {
      std::fprintf(stderr, "tarv-cli: refused a connection from %s: it is not the gateway\n",
                   event.peer.c_str());
    } else {
      Signal(linkEnded.get());
    }
  });
  // Started only after both observers are attached, so that neither misses an early frame or link
  // event.
  if (!session.StartCapturing()) return 1;  // the message has been printed
  WaitForEnd(countReached.get(), linkEnded.get(), duration);
  // Comes before the output is written and the counters are read, so that both describe the
  // finished capture.
  FinishCapture(session);
  const CaptureRun& capture = session.Capture();
  const AutoBackup& backup = session.Backup();
  // From here on status is only ever raised to 1, so a later success can't hide an earlier
  // failure.
  int status = WriteOutputFailed(args, session) ? 1 : 0;
  // Lost rows were recorded too, so they count towards the total. With 250000 rows and a limit of
  // 100000, two retired sequences make 200000 and the log still holds 50000.
  const std::uint64_t retiredRows = backup.RowsWritten() + backup.RowsLost();
  std::fprintf(stderr,
               "tarv-cli: frames received %llu, rows recorded %llu, sequences retired %llu "
               "(%llu backup files with %llu rows in %s, %llu failed)\n",
               static_cast<unsigned long long>(capture.FramesReceived()),
               static_cast<unsigned long long>(log.RowCount() + retiredRows),
               static_cast<unsigned long long>(backup.FilesWritten() + backup.FailureCount()),
               static_cast<unsigned long long>(backup.FilesWritten()),
               static_cast<unsigned long long>(backup.RowsWritten()),
               backup.Folder().string().c_str(),
               static_cast<unsigned long long>(backup.FailureCount()));
  // Rows in the backup tell this case from a capture that recorded nothing, where an empty output
  // needs no explanation.
  if (args.Has("--output") && log.RowCount() == 0 && backup.RowsWritten() != 0) {
    // The last row filled its sequence, which was retired: the output is empty by the rules,
    // and the rows are where the backup put them.
    std::fprintf(stderr,
                 "tarv-cli: %s holds no rows: the last sequence reached the line limit and was "
                 "retired, so the rows of this capture are in the backup files in %s\n",
                 args.Get("--output").c_str(), backup.Folder().string().c_str());
  }
  // Two separate tests, so that the link is reported on even when a backup has failed.
  if (ReportBackupFailures(backup)) status = 1;
  if (ReportLink(capture.Counters(), settings.workMode == WorkMode::Udp)) status = 1;
  return status;
}

}  // namespace tarv::cli
