// What a capture or a send tells at its end: backups and what the link dropped or refused.
// Each printer gives whether it found something that makes the command fail.
#pragma once

#include "files/auto_backup.h"
#include "link/capture_run.h"

namespace tarv::cli {

// Failed backups and the rows lost with them; true when any failed.
bool ReportBackupFailures(const AutoBackup& backup);
// The link's end and its counters (kernel drops in UDP mode); true when frames or bytes were
// lost or the gateway ended the link.
bool ReportLink(const CaptureCounters& counters, bool udp);

}  // namespace tarv::cli
