/*
 * Wraps the system's IPv4 socket calls for the link code, from address parsing and socket options
 * to connecting, listening and sending. Failures come back as a false, empty or zero result or as
 * a ConnectResult, and a bind or listen error also reaches the caller through errno or an out
 * parameter. ConnectWithin makes the socket non-blocking for a bounded wait and then blocking
 * again, which SendAll relies on together with the send time-out.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tarv::net {

sockaddr_in Endpoint::ToSockaddr() const {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The address is held in network byte order throughout; only the port is converted.
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

Endpoint Endpoint::From(const sockaddr_in& sa) { return {sa.sin_addr.s_addr, ntohs(sa.sin_port)}; }

std::string Endpoint::AddressText() const {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{address};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::optional<in_addr_t> ParseIpv4(std::string_view text) {
  // INET_ADDRSTRLEN (16) counts the closing null, so at most 15 characters pass, as in
  // 255.255.255.255. The copy below supplies the null that inet_pton needs and a string_view may
  // lack.
  if (text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  in_addr a{};
  if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

UniqueFd TcpSocket() { return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }
UniqueFd UdpSocket() { return UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

namespace {
bool SetTimeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 us; tv_usec has to stay below one million.
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}
bool SetFlag(int fd, int level, int option) {
  const int on = 1;
  return ::setsockopt(fd, level, option, &on, sizeof on) == 0;
}
}  // namespace

bool SetReceiveTimeout(int fd, std::chrono::milliseconds t) {
  return SetTimeout(fd, SO_RCVTIMEO, t);
}
bool SetSendTimeout(int fd, std::chrono::milliseconds t) { return SetTimeout(fd, SO_SNDTIMEO, t); }
bool SetReuseAddress(int fd) { return SetFlag(fd, SOL_SOCKET, SO_REUSEADDR); }
bool SetBroadcast(int fd) { return SetFlag(fd, SOL_SOCKET, SO_BROADCAST); }

bool SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool Bind(int fd, const Endpoint& at) {
  const sockaddr_in sa = at.ToSockaddr();
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  // 0 means the lookup failed or the socket is not bound yet.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

UniqueFd Listen(const Endpoint& at, int backlog, int* error) {
  UniqueFd fd = TcpSocket();
  // The address option must be set before the bind to have an effect on it.
  if (!fd || !SetReuseAddress(fd.get()) || !Bind(fd.get(), at) ||
      ::listen(fd.get(), backlog) != 0) {
    if (error != nullptr) *error = errno;  // before the close can change it
    return {};
  }
  return fd;
}

ConnectResult ConnectWithin(int fd, const Endpoint& to, std::chrono::milliseconds timeout,
                            const StopSignal* stop) {
  // A blocking connect could outlast the timeout; a non-blocking one reports EINPROGRESS and
  // leaves the waiting to WaitFor.
  if (!SetNonBlocking(fd, true)) return ConnectResult::Failed;
  const sockaddr_in sa = to.ToSockaddr();
  ConnectResult result = ConnectResult::Connected;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      result = ConnectResult::Failed;
    } else {
      // Stands in when the caller gives no stop signal, so only the socket or the timeout ends the
      // wait.
      static const StopSignal never;
      switch (WaitFor(fd, POLLOUT, stop ? *stop : never, timeout)) {
        case WaitResult::Ready: {
          // A refused connection also makes the socket writable, so SO_ERROR decides whether the
          // connect succeeded.
          int error = 0;
          socklen_t length = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            result = ConnectResult::Failed;
          }
          break;
        }
        case WaitResult::TimedOut: result = ConnectResult::TimedOut; break;
        case WaitResult::Stopped: result = ConnectResult::Stopped; break;
        case WaitResult::Failed: result = ConnectResult::Failed; break;
      }
    }
  }
  // Reached after success, failure, time-out and stop alike, once the socket was switched to
  // non-blocking.
  SetNonBlocking(fd, false);
  return result;
}

// Returns the bytes handed to the system, which may be fewer than asked. If 20 of 26 bytes went,
// SendRecords sees 20 % 13 = 7 and closes the link.
std::size_t SendAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      // The signal came before any byte of this call was taken, so the same range is sent again.
      if (errno == EINTR) continue;
      break;
    }
    sent += static_cast<std::size_t>(n);
    // A blocking send returns short only when its time-out passed: the write is over then,
    // not given another time-out.
    if (sent < bytes.size()) break;
  }
  return sent;
}

}  // namespace tarv::net
