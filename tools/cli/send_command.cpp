/*
 * Sends one entry or a stored list through a gateway while a capture session records the traffic.
 * The arguments are checked and the shared TransmissionState is filled before the session exists,
 * so a bad option or a damaged list ends the command before a capture starts. The transmitter then
 * works from that state and reports its end through a callback, which wakes the waiting command by
 * way of an eventfd. Once the transmitter is joined, the capture is finished, the output is
 * written, and the exit status is gathered from all of these steps.
 */
#include <sys/eventfd.h>

#include <cstdio>
#include <cstring>

#include "cli_link.h"
#include "cli_session.h"
#include "cli_summary.h"
#include "cli_user_side.h"
#include "commands.h"
#include "files/capture_file.h"
#include "send/send_arguments.h"
#include "send/sending_list_file.h"
#include "session/session.h"

namespace tarv::cli {

const char* const kSendHelp =
    R"(usage: tarv-cli send --mode M --gateway ADDR[:PORT] [--local-port P] [--stamped]
                     (--id HEX [--extended] [--remote] [--length N] [--data "11 22 ..."]
                      [--frames N] [--times N] [--interval MS] [--inc-id] [--inc-data]
                      | --list FILE.chg [--list-times N])
                     [--output FILE] [--line-limit N] [--backup-dir DIR]

Connects to the gateway as capture does, sends one entry or a sending list, and records the
sent frames (and whatever arrives meanwhile) as rows.
  --id HEX        the identifier: 0 to 7FF, or 0 to 1FFFFFFF with --extended
  --remote        a remote frame
  --length N      the data length, 0 to 8 (the number of --data bytes, or 8)
  --data BYTES    0 to 8 hex bytes, "11 22 33"; bytes the length names beyond them are 00
                  (11 22 33 44 55 66 77 88)
  --frames N      frames a sending, 1 to 100, each with --inc-id / --inc-data counting up (1)
  --times N       sendings, 1 or more (1); --interval MS between them, 0 or more (10)
  --list FILE     a sending list (.chg) instead, sent --list-times times (as stored)
  --output FILE   write the rows as a capture file at the end
  --line-limit N  rows per sequence before it is retired to a backup file (100000)
  --backup-dir D  where retired sequences go (default: Tarv's backup folder)
SIGINT or SIGTERM stops the sending at once; the rows recorded are still written. The exit
status is 0 when every frame went out and every file was written, 2 for bad arguments.
)";

int SendCommand(const std::vector<std::string>& argv) {
  const Args args(
      argv, {"--stamped", "--extended", "--remote", "--inc-id", "--inc-data"},
      {"--mode", "--gateway", "--local-port", "--id", "--length", "--data", "--frames", "--times",
       "--interval", "--list", "--list-times", "--output", "--line-limit", "--backup-dir"});
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "tarv-cli send: %s (see --help)\n", message.c_str());
    return 2;
  };
  if (!args.Error().empty()) return usage(args.Error());
  if (!args.Positional().empty()) return usage("unexpected " + args.Positional()[0]);
  LinkSettings settings;
  if (std::string error; !ParseLinkOptions(args, settings, error)) return usage(error);
  // Equality refuses both wrong cases in one test: neither option given (false == false) and both
  // given (true == true).
  if (args.Has("--list") == args.Has("--id")) return usage("give either --id or --list");
  std::uint32_t lineLimit = 100000;
  if (!args.Number("--line-limit", lineLimit) || lineLimit == 0) return usage("bad --line-limit");

  auto state = std::make_shared<TransmissionState>();
  bool listMode = false;
  if (args.Has("--list")) {
    const std::string path = args.Get("--list");
    SendingListFile file;
    if (std::string error; !ReadSendingList(path, file, error)) {
      std::fprintf(stderr, "tarv-cli: cannot read %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    if (!file.Complete()) {  // frames on a live bus must be the ones meant
      std::fprintf(stderr, "tarv-cli: %s is damaged: %s; nothing was sent\n", path.c_str(),
                   file.Damage().c_str());
      return 1;
    }
    // The count stored in the list is only the fallback. The check below applies to a count typed
    // on the command line; a stored one is passed on as it stands.
    std::string times = args.Get("--list-times", *file.listSendingTimes);
    if (args.Has("--list-times")) {
      std::uint32_t n = 0;
      if (!ParseNumber(times, n) || n == 0) return usage("--list-times must be 1 or more");
    }
    state->SetList(std::move(file.entries));
    state->SetListTimes(times);
    listMode = true;
  } else {
    SendArguments given;
    given.id = args.Get("--id");
    given.extended = args.Has("--extended");
    given.remote = args.Has("--remote");
    // The optional texts are assigned only when their option was given, so SendArguments keeps its
    // own defaults for the others.
    if (args.Has("--length")) given.length = args.Get("--length");
    if (args.Has("--data")) given.data = args.Get("--data");
    if (args.Has("--frames")) given.frames = args.Get("--frames");
    if (args.Has("--times")) given.times = args.Get("--times");
    if (args.Has("--interval")) given.interval = args.Get("--interval");
    given.incId = args.Has("--inc-id");
    given.incData = args.Has("--inc-data");
    std::string error;
    // The options are applied to a copy of the state's entry, which is put back only on success,
    // so the state never holds a half-filled entry.
    FrameRow entry = state->Entry();
    if (!EntryFromArguments(given, entry, error)) return usage(error);
    state->SetEntry(std::move(entry));
  }

  CliSession cli(args, settings, lineLimit);
  Session& session = cli.Get();
  if (!session.StartCapturing()) return 1;
  SendingEnd end = SendingEnd::Done;
  bool interrupted = false;
  {
    // Declared before the transmitter and therefore destroyed after it, because the callback uses
    // this descriptor. An eventfd keeps its count until it is read, so an end signalled before the
    // wait begins is not lost.
    net::UniqueFd ended(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const auto transmitter = session.MakeTransmitter(state, [&end, &ended](SendingEnd e) {
      // The reason is stored before the signal, so it is already in place when the wait below
      // wakes up.
      end = e;
      SignalEnd(ended.get());
    });
    transmitter->StartSending(listMode);
    interrupted = WaitForEndOrSignal(ended.get());
    if (interrupted) transmitter->RequestStop();
    // Joined after a normal end and after a stop request alike. `end` is read further down, and
    // the callback refers to locals of this block, so the transmitter has to be finished first.
    transmitter->Join();
  }
  FinishCapture(session);
  const MonitorLog& log = session.Log();
  const AutoBackup& backup = session.Backup();
  // The output is written after an interruption too; the checks that follow can only raise the
  // status to 1, never reset it to 0.
  int status = WriteOutputFailed(args, session) ? 1 : 0;
  if (interrupted) {
    std::fprintf(stderr, "tarv-cli: stopped by a signal before the sending was complete\n");
    status = 1;
  }
  // A null text means that this end needs no message and does not count as a failure.
  if (const char* text = SendingEndText(end)) {
    std::fprintf(stderr, "tarv-cli: %s\n", text);
    status = 1;
  }
  // The total adds the rows still in the log to those moved to backups, including lost ones. With
  // 50 rows in the log, 100000 written to one backup and none lost, it prints 100050 (100000 in 1
  // backup files).
  std::fprintf(
      stderr, "tarv-cli: rows recorded %llu (%llu in %llu backup files)\n",
      static_cast<unsigned long long>(log.RowCount() + backup.RowsWritten() + backup.RowsLost()),
      static_cast<unsigned long long>(backup.RowsWritten()),
      static_cast<unsigned long long>(backup.FilesWritten()));
  if (ReportBackupFailures(backup)) status = 1;
  return status;
}

}  // namespace tarv::cli
