/*
 * Prints the closing report of a capture or send on stderr and tells the caller whether the
 * command should fail. Backup failures and link counters are judged separately, and each function
 * prints all its findings before returning, so one problem does not hide another.
 */
#include "cli_summary.h"

#include <cstdio>

namespace tarv::cli {

bool ReportBackupFailures(const AutoBackup& backup) {
  // The loop and the total both use this one list, so the number of failed backups matches the
  // lines printed above it.
  const auto failures = backup.Failures();
  for (const BackupFailure& f : failures) {
    std::fprintf(stderr, "tarv-cli: backup failed: %s: %s (%llu rows lost)\n", f.file.c_str(),
                 f.reason.c_str(), static_cast<unsigned long long>(f.rowsLost));
  }
  if (!failures.empty()) {
    std::fprintf(stderr, "tarv-cli: %llu rows lost in %zu failed backups\n",
                 static_cast<unsigned long long>(backup.RowsLost()), failures.size());
  }
  return !failures.empty();
}

bool ReportLink(const CaptureCounters& c, bool udp) {
  // Set only by findings that mean lost data or a broken link. Bytes under way at the stop and
  // refused connections are printed but leave it false, so an ordinary stop in the middle of a
  // record does not fail the command.
  bool lost = false;
  if (c.closedByGateway) {
    std::fprintf(stderr, "tarv-cli: the gateway closed the connection\n");
    lost = true;
  }
  if (c.closedAfterWriteCut) {
    std::fprintf(stderr,
                 "tarv-cli: the connection was closed because a write could not complete\n");
    lost = true;
  }
  if (c.partialBytesDropped != 0) {
    std::fprintf(stderr, "tarv-cli: %llu bytes of a partial record dropped\n",
                 static_cast<unsigned long long>(c.partialBytesDropped));
    lost = true;
  }
  if (c.partialBytesAtStop != 0) {
    std::fprintf(stderr, "tarv-cli: %llu bytes of a record under way when the capture stopped\n",
                 static_cast<unsigned long long>(c.partialBytesAtStop));
  }
  if (c.foreignConnections != 0) {
    std::fprintf(stderr, "tarv-cli: %llu connections from other hosts than the gateway refused\n",
                 static_cast<unsigned long long>(c.foreignConnections));
  }
  if (udp) {
    // Printed in UDP mode even when the count is 0, but only a count above 0 makes the result
    // true. A small receive buffer and ignored zero datagrams are told for information.
    std::fprintf(stderr, "tarv-cli: kernel drops: %llu datagrams\n",
                 static_cast<unsigned long long>(c.kernelDrops));
    if (c.receiveBufferGranted < c.receiveBufferAsked) {
      std::fprintf(stderr,
                   "tarv-cli: receive buffer: %llu bytes granted of %llu asked "
                   "(the kernel's limit is net.core.rmem_max)\n",
                   static_cast<unsigned long long>(c.receiveBufferGranted),
                   static_cast<unsigned long long>(c.receiveBufferAsked));
    }
    if (c.zeroDatagrams != 0) {
      std::fprintf(stderr,
                   "tarv-cli: %llu datagrams ignored: their first 17 bytes are zero (a keep-alive, "
                   "or a frame of identifier 0 without data)\n",
                   static_cast<unsigned long long>(c.zeroDatagrams));
    }
    lost = lost || c.kernelDrops != 0;
  }
  return lost;
}

}  // namespace tarv::cli
