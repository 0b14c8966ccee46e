/*
 * Builds the session of a link command from its arguments and brings it to an orderly end. The
 * constructor prepares the options and settings; at the end FinishCapture must run before the rows
 * are written, so that no thread is still adding to them.
 */
#include "cli_session.h"

#include <cstdio>

#include "files/capture_file.h"

namespace tarv::cli {
namespace {

SessionOptions OptionsOf(const Args& args, CaptureOptions capture) {
  // Runs while the arguments of session_ are evaluated, so threads the Session starts inherit the
  // blocked mask.
  BlockStopSignals();
  SessionOptions options;
  if (args.Has("--backup-dir")) options.backupFolder = args.Get("--backup-dir");
  options.capture = capture;
  return options;
}

}  // namespace

CliSession::CliSession(const Args& args, const LinkSettings& settings, std::uint32_t lineLimit,
                       CaptureOptions capture)
    : session_(user_, table_, OptionsOf(args, capture)) {
  session_.Settings() = settings;
  session_.Log().SetLineLimit(std::to_string(lineLimit));
}

void FinishCapture(Session& session) {
  session.StopCapturing();
  // The receive thread is joined before the backups are waited for, since rows it takes in can
  // still cause one.
  session.Capture().Join();
  session.Backup().Wait();
  session.Log().WaitForBackups();
}

bool WriteOutputFailed(const Args& args, Session& session) {
  if (!args.Has("--output")) return false;
  const std::string path = args.Get("--output");
  const FileResult result = WriteActiveRows(session.Log(), path, session.Settings().gatewayAddress);
  if (!result.ok) std::fprintf(stderr, "tarv-cli: %s: %s\n", path.c_str(), result.reason.c_str());
  return !result.ok;
}

}  // namespace tarv::cli
