// A stop request that wakes a thread blocked in a wait on a socket.
//
// Receive loops wait in poll() on their socket and on this eventfd together, so a stop is
// seen at once, an idle loop costs no CPU, and no descriptor is ever closed under a thread
// that still uses it.
#pragma once

#include <atomic>
#include <chrono>

#include "net/unique_fd.h"

namespace tarv::net {

class StopSignal {
 public:
  StopSignal();
  void Request();
  bool Requested() const { return requested_.load(std::memory_order_acquire); }
  // Clears a request so the signal can serve the next run.
  void Clear();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::atomic<bool> requested_{false};
};

enum class WaitResult { Ready, Stopped, TimedOut, Failed };

// Waits until `fd` has any of `events` (POLLIN, POLLOUT), the stop is requested, or the time-out
// passes (negative: no time-out).
WaitResult WaitFor(int fd, short events, const StopSignal& stop,
                   std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
inline WaitResult WaitReadable(int fd, const StopSignal& stop,
                               std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1)) {
  return WaitFor(fd, 0x001 /* POLLIN */, stop, timeout);
}
// Sleeps for `duration` unless the stop comes first; true when it slept the whole time.
bool SleepUnlessStopped(const StopSignal& stop, std::chrono::nanoseconds duration);

}  // namespace tarv::net
