// The session a link command (capture, send, replay) runs, and what it does at its end.
#pragma once

#include <cstdint>

#include "cli_args.h"
#include "cli_link.h"
#include "cli_user_side.h"
#include "session/session.h"

namespace tarv::cli {

// Blocks the stop signals first, so that only the main thread takes them; no table, messages
// on stderr; rows retired to --backup-dir when given.
class CliSession {
 public:
  CliSession(const Args& args, const LinkSettings& settings, std::uint32_t lineLimit,
             CaptureOptions capture = {});
  Session& Get() { return session_; }

 private:
  NoTable table_;
  CliUserSide user_;
  Session session_;
};

// Stops capturing and waits until the receive thread and every backup are done.
void FinishCapture(Session& session);
// Writes the rows to --output when given; true when that failed (after the message).
bool WriteOutputFailed(const Args& args, Session& session);

}  // namespace tarv::cli
