#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <cstdio>

#include "cli_args.h"
#include "cli_link.h"
#include "cli_user_side.h"
#include "commands.h"
#include "core/recording.h"
#include "files/auto_backup.h"
#include "files/capture_file.h"
#include "files/program_folder.h"
#include "link/capture_run.h"
#include "net/socket.h"

namespace tarv::cli {

const char* const kCaptureHelp = R"(usage: tarv-cli capture --mode tcp-client|tcp-server|udp --gateway ADDR[:PORT]
                        [--local-port P] [--stamped] [--time interval|detailed]
                        [--line-limit N] [--count N] [--duration S] [--output FILE]
                        [--backup-dir DIR]

Captures frames from a gateway through the same engine as the desktop application.

  --mode M          tcp-client: connect to the gateway's data port (the gateway is a TCP server)
                    tcp-server: wait for the gateway to connect to --local-port
                    udp:        receive the gateway's datagrams on --local-port
  --gateway A[:P]   the gateway's IPv4 address and data port (port 8888 when left out)
  --local-port P    this side's port in tcp-server and udp modes (4001)
  --stamped         the gateway puts a 4-byte time stamp ahead of every frame
  --time T          time stamps as interval seconds (default) or the detailed local time
  --line-limit N    rows per sequence before it is retired to a backup file (100000)
  --count N         end after N frames recorded
  --duration S      end after S seconds
  --output FILE     write the rows of the last sequence as a capture file at the end
  --backup-dir DIR  where retired sequences go (the backup folder beside the program)

It ends at --count, --duration or SIGINT, whichever comes first, and prints a summary to
stderr. The exit status is 0 when the capture ran and every file was written.
)";

namespace {

struct Summary {
  std::uint64_t framesReceived = 0, rowsRecorded = 0, retired = 0, backupFiles = 0,
                backupRows = 0, backupFailures = 0;
};

// Waits for SIGINT or SIGTERM, the frame count, or the duration.
void WaitForEnd(int countReached, double durationSeconds) {
  net::UniqueFd signalFd(::signalfd(-1, &StopSignals(), SFD_CLOEXEC));
  pollfd fds[2] = {{signalFd.get(), POLLIN, 0}, {countReached, POLLIN, 0}};
  const int timeout = durationSeconds > 0 ? static_cast<int>(durationSeconds * 1000) : -1;
  while (::poll(fds, 2, timeout) < 0 && errno == EINTR) {
  }
}

}  // namespace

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
  if (!args.Number("--line-limit", lineLimit) || lineLimit == 0) return usage("bad --line-limit");
  if (!args.Number("--count", count)) return usage("bad --count");
  if (args.Has("--duration")) {
    try {
      duration = std::stod(args.Get("--duration"));
    } catch (...) {
      duration = -1;
    }
    if (!(duration > 0)) return usage("bad --duration");
  }

  BlockStopSignals();

  MonitorLog log;
  log.SetLineLimit(std::to_string(lineLimit));
  NoTable table;
  SystemClock clock;
  AutoBackup backup(args.Has("--backup-dir") ? std::filesystem::path(args.Get("--backup-dir"))
                                             : ProgramFolder() / "backup",
                    clock);
  backup.SetGatewayAddress(settings.gatewayAddress);
  backup.SetFailureHandler([](const std::string& message) {
    std::fprintf(stderr, "tarv-cli: %s\n", message.c_str());
  });
  Recorder recorder(log, table, backup, clock);
  recorder.SetTimeDisplayFormat(time == "detailed" ? TimeDisplayFormat::Detailed
                                                   : TimeDisplayFormat::Interval);
  CliUserSide user;
  CaptureOptions options;
  options.frameLimit = count;
  CaptureRun capture(recorder, table, user, settings, options);
  net::UniqueFd countReached(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (count != 0) {
    capture.SetFramesObserver([&countReached, count](std::uint64_t frames) {
      if (frames >= count) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(countReached.get(), &one, sizeof one);
      }
    });
  }
  if (!capture.StartCapture()) return 1;  // the message has been printed
  WaitForEnd(countReached.get(), duration);
  capture.StopCapture();
  capture.Join();
  backup.Wait();
  log.WaitForBackups();

  int status = 0;
  if (args.Has("--output")) {
    const FileResult result = WriteActiveRows(log, args.Get("--output"), settings.gatewayAddress);
    if (!result.ok) {
      std::fprintf(stderr, "tarv-cli: %s: %s\n", args.Get("--output").c_str(), result.reason.c_str());
      status = 1;
    }
  }
  const std::uint64_t retiredRows = backup.RowsWritten() + backup.RowsLost();
  std::fprintf(stderr,
               "tarv-cli: frames received %llu, rows recorded %llu, sequences retired %llu "
               "(%llu backup files with %llu rows in %s, %llu failed)\n",
               static_cast<unsigned long long>(capture.FramesReceived()),
               static_cast<unsigned long long>(log.RowCount() + retiredRows),
               static_cast<unsigned long long>(backup.FilesWritten() + backup.Failures()),
               static_cast<unsigned long long>(backup.FilesWritten()),
               static_cast<unsigned long long>(backup.RowsWritten()),
               backup.Folder().string().c_str(),
               static_cast<unsigned long long>(backup.Failures()));
  if (backup.Failures() != 0) status = 1;
  return status;
}

}  // namespace tarv::cli
