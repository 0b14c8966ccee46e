// What a sending's tests put around it: a recorder of the sent frames with fakes behind it, and
// how the sending ended.
#pragma once

#include <atomic>

#include "core/recording.h"
#include "send/transmission.h"
#include "support/fakes.h"

namespace tarv::test {

struct SendingParts {
  MonitorLog log;
  FakeTable table;
  FakeBackup backup;
  FakeClock clock;
  Recorder recorder{log, table, backup, clock};
  std::atomic<bool> ended{false};
  std::atomic<SendingEnd> end{SendingEnd::Done};
};

}  // namespace tarv::test
