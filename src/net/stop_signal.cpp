#include "net/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace tarv::net {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::Request() {
  requested_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void StopSignal::Clear() {
  // Flag first, then drain: a request racing with this stays visible through the flag.
  requested_.store(false, std::memory_order_release);
  std::uint64_t value;
  while (::read(fd_.get(), &value, sizeof value) > 0) {
  }
}

WaitResult WaitFor(int fd, short events, const StopSignal& stop,
                   std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (stop.Requested()) return WaitResult::Stopped;
    int wait = -1;
    if (timeout.count() >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, wait);  // a negative fd is skipped by poll
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (stop.Requested()) return WaitResult::Stopped;
    if (n == 0) return WaitResult::TimedOut;
    if (fds[0].revents != 0) return WaitResult::Ready;
  }
}

bool SleepUnlessStopped(const StopSignal& stop, std::chrono::milliseconds duration) {
  return WaitFor(-1, 0, stop, duration) == WaitResult::TimedOut;
}

}  // namespace tarv::net
