#include <cstdio>

#include "cli_link.h"
#include "cli_user_side.h"
#include "commands.h"
#include "core/recording.h"
#include "files/auto_backup.h"
#include "files/capture_file.h"
#include "files/program_folder.h"
#include "link/capture_run.h"
#include "send/sending_list_file.h"
#include "send/transmission.h"

namespace tarv::cli {

const char* const kSendHelp = R"(usage: tarv-cli send --mode M --gateway ADDR[:PORT] [--local-port P] [--stamped]
                     (--id HEX [--extended] [--remote] [--length N] [--data "11 22 ..."]
                      [--frames N] [--times N] [--interval MS] [--inc-id] [--inc-data]
                      | --list FILE.chg [--list-times N])
                     [--output FILE]

Connects to the gateway as capture does, sends one entry or a sending list, and records the
sent frames (and whatever arrives meanwhile) as rows.
  --id HEX        the identifier (1); --extended and --remote choose the frame kind
  --length N      the data length (8); --data the bytes, "01 02 03 04 05 06 07 08"
  --frames N      frames a sending, each with --inc-id / --inc-data counting up (1)
  --times N       sendings (1); --interval MS between them (10)
  --list FILE     a sending list (.chg) instead, sent --list-times times (as stored)
  --output FILE   write the rows as a capture file at the end
The exit status is 0 when every frame went out.
)";

int SendCommand(const std::vector<std::string>& argv) {
  const Args args(argv, {"--stamped", "--extended", "--remote", "--inc-id", "--inc-data"},
                  {"--mode", "--gateway", "--local-port", "--id", "--length", "--data", "--frames",
                   "--times", "--interval", "--list", "--list-times", "--output"});
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "tarv-cli send: %s (see --help)\n", message.c_str());
    return 2;
  };
  if (!args.Error().empty()) return usage(args.Error());
  LinkSettings settings;
  if (std::string error; !ParseLinkOptions(args, settings, error)) return usage(error);
  if (args.Has("--list") == args.Has("--id")) return usage("give either --id or --list");

  auto state = std::make_shared<TransmissionState>();
  bool listMode = false;
  if (args.Has("--list")) {
    SendingListFile file;
    if (!ReadSendingList(args.Get("--list"), file)) {
      std::fprintf(stderr, "tarv-cli: cannot read %s\n", args.Get("--list").c_str());
      return 1;
    }
    state->sendingList = std::move(file.entries);
    state->listSendingTimes = args.Get("--list-times", file.listSendingTimes.value_or("1"));
    listMode = true;
  } else {
    FrameRow& e = state->singleEntry;
    e.canId = args.Get("--id");
    if (args.Has("--extended")) e.idType = "Extended";
    if (args.Has("--remote")) e.frameFormat = "Remote Frame";
    e.dataLength = args.Get("--length", e.dataLength);
    e.data = args.Get("--data", e.data);
    e.frameCount = args.Get("--frames", e.frameCount);
    e.sendTimes = args.Get("--times", e.sendTimes);
    e.timeText = args.Get("--interval", e.timeText);
    e.idIncrements = args.Has("--inc-id");
    e.dataIncrements = args.Has("--inc-data");
  }

  BlockStopSignals();
  MonitorLog log;
  NoTable table;
  SystemClock clock;
  AutoBackup backup(ProgramFolder() / "backup", clock);
  backup.SetGatewayAddress(settings.gatewayAddress);
  Recorder recorder(log, table, backup, clock);
  CliUserSide user;
  CaptureRun capture(recorder, table, user, settings);
  if (!capture.StartCapture()) return 1;
  bool lost = false;
  {
    Transmitter transmitter(
        state, [&capture](std::span<const std::uint8_t> r) { return capture.SendRecords(r); },
        recorder, table, [&lost](bool linkLost) { lost = linkLost; });
    transmitter.StartSending(listMode);
    transmitter.Join();
  }
  capture.StopCapture();
  capture.Join();
  backup.Wait();
  int status = 0;
  if (lost) {
    user.ShowMessage(static_cast<int>(Str::ConnectionLost));
    status = 1;
  }
  if (args.Has("--output")) {
    const FileResult result = WriteActiveRows(log, args.Get("--output"), settings.gatewayAddress);
    if (!result.ok) {
      std::fprintf(stderr, "tarv-cli: %s: %s\n", args.Get("--output").c_str(), result.reason.c_str());
      status = 1;
    }
  }
  std::fprintf(stderr, "tarv-cli: rows recorded %u\n", log.RowCount());
  return status;
}

}  // namespace tarv::cli
