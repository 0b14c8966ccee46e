// What the capture and send commands share: the link options and the stop signals.
#pragma once

#include <signal.h>

#include <string>

#include "cli_args.h"
#include "core/table_side.h"
#include "link/link_settings.h"
#include "send/transmission.h"

namespace tarv::cli {

// --mode tcp-client|tcp-server|udp, --gateway ADDR[:PORT] (8888), --local-port P (4001),
// --stamped.
bool ParseLinkOptions(const Args& args, LinkSettings& settings, std::string& error);
inline const char* const kLinkOptions[] = {"--mode", "--gateway", "--local-port"};

// SIGINT and SIGTERM, kept from every thread so the main thread can wait for them.
const sigset_t& StopSignals();
void BlockStopSignals();
// Wakes WaitForEndOrSignal: a sending's last act, on its own thread.
void SignalEnd(int eventFd);
// Waits until `ended` (an eventfd) is signalled or a stop signal comes; true when a signal did.
bool WaitForEndOrSignal(int ended);
// What went wrong with a sending that ended so; nothing when nothing did.
const char* SendingEndText(SendingEnd end);

class NoTable final : public TableSide {
 public:
  void SetTableRowCount(std::uint32_t) override {}
  void RefreshTable() override {}
};

}  // namespace tarv::cli
