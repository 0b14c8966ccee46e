#include "net/stop_signal.h"

#include <poll.h>

#include <sys/eventfd.h>
#include <algorithm>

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
  while (::read(fd_.get(), &value, sizeof value) > 0) {}
}

WaitResult WaitFor(int fd, short events, const StopSignal& stop, std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (stop.Requested()) return WaitResult::Stopped;
    // To the nanosecond: a millisecond rounded up on every wait would stretch short intervals.
    timespec wait{};
    if (timeout.count() >= 0) {
      const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    // A negative fd is skipped.
    const int n = ::ppoll(fds, 2, timeout.count() >= 0 ? &wait : nullptr, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (stop.Requested()) return WaitResult::Stopped;
    if (n == 0) return WaitResult::TimedOut;
    if (fds[0].revents != 0) return WaitResult::Ready;
  }
}

bool SleepUnlessStopped(const StopSignal& stop, std::chrono::nanoseconds duration) {
  return WaitFor(-1, 0, stop, duration) == WaitResult::TimedOut;
}

}  // namespace tarv::net
