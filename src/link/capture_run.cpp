#include "link/capture_run.h"

#include <poll.h>
#include <sys/socket.h>

#include <linux/sock_diag.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/text_rules.h"
#include "link/gateway_frame.h"
#include "resources/string_table.h"

namespace tarv {

class LinkSocket {
 public:
  explicit LinkSocket(net::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  void Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  net::UniqueFd fd_;
};

namespace {

std::uint16_t PortOf(const std::string& text) {
  return static_cast<std::uint16_t>(DecimalValue32(text));
}

// Refreshes the table at most once a period, and only when rows came in since the last one,
// so an idle capture never wakes up.
class RefreshPacer {
 public:
  RefreshPacer(TableSide& table, std::chrono::milliseconds period)
      : table_(table), period_(period), last_(std::chrono::steady_clock::now()) {}

  std::chrono::milliseconds Wait() const {
    if (!dirty_) return std::chrono::milliseconds(-1);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        last_ + period_ - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }
  void Recorded() { dirty_ = true; }
  void RefreshIfDue() {
    const auto now = std::chrono::steady_clock::now();
    if (dirty_ && now - last_ >= period_) {
      table_.RefreshTable();
      last_ = now;
      dirty_ = false;
    }
  }

 private:
  TableSide& table_;
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point last_;
  bool dirty_ = false;
};

}  // namespace

CaptureRun::CaptureRun(Recorder& recorder, TableSide& table, UserSide& user, LinkSettings& settings,
                       CaptureOptions options)
    : recorder_(recorder), table_(table), user_(user), settings_(settings), options_(options) {}

CaptureRun::~CaptureRun() {
  StopCapture();
  Join();
}

void CaptureRun::Join() {
  if (thread_.joinable()) thread_.join();
}

void CaptureRun::Failed() {
  capturing_ = false;
  stop_.Request();
}

CaptureCounters CaptureRun::Counters() const {
  CaptureCounters c;
  c.framesReceived = framesReceived_.load();
  c.partialBytesDropped = partialBytesDropped_.load();
  c.kernelDrops = kernelDrops_.load();
  c.zeroDatagrams = zeroDatagrams_.load();
  c.sendErrors = sendErrors_.load();
  c.partialBytesAtStop = partialBytesAtStop_.load();
  c.foreignConnections = foreignConnections_.load();
  c.receiveBufferAsked = receiveBufferAsked_.load();
  c.receiveBufferGranted = receiveBufferGranted_.load();
  c.closedByGateway = closedByGateway_.load();
  c.closedAfterWriteCut = closedAfterWriteCut_.load();
  return c;
}

void CaptureRun::Notify(const LinkEvent& event) {
  if (linkObserver_) linkObserver_(event);
}

bool CaptureRun::StartCapture() {
  // A second start while one runs (the baud-rate dialog offers it at any time) leaves the
  // running capture alone.
  if (capturing_.load()) return false;
  Join();  // the last capture's thread saw its stop long ago
  if (!settings_.gatewayChosen) return false;
  capturing_ = true;
  stop_.Clear();
  framesReceived_ = 0;
  partialBytesDropped_ = partialBytesAtStop_ = kernelDrops_ = foreignConnections_ = 0;
  zeroDatagrams_ = sendErrors_ = 0;
  receiveBufferAsked_ = receiveBufferGranted_ = 0;
  closedByGateway_ = closedAfterWriteCut_ = false;
  {
    std::lock_guard lock(socketMutex_);
    mode_ = settings_.workMode;
  }
  bool opened = false;
  switch (settings_.workMode) {
    case WorkMode::TcpServer: opened = OpenTcpClient(); break;  // Tarv connects
    case WorkMode::TcpClient: opened = OpenTcpServer(); break;  // the gateway connects
    case WorkMode::Udp: opened = OpenUdp(); break;
    default: break;  // no link in other modes, and no message
  }
  if (!opened) {
    Failed();
    return false;
  }
  const std::size_t recordSize = RecordSize(settings_.gatewayTimeStamps);
  std::shared_ptr<LinkSocket> socket;
  {
    std::lock_guard lock(socketMutex_);
    socket = socket_;
  }
  threadRunning_ = true;
  if (settings_.workMode == WorkMode::Udp) {
    const in_addr_t gateway = net::ParseIpv4(settings_.gatewayAddress).value_or(0);
    thread_ = std::jthread(
        [this, socket, recordSize, gateway] { UdpReceiveLoop(socket, recordSize, gateway); });
  } else {
    thread_ = std::jthread([this, socket, recordSize] { TcpReceiveLoop(socket, recordSize); });
  }
  return true;
}

void CaptureRun::StopCapture() {
  stop_.Request();
  std::shared_ptr<LinkSocket> socket;
  {
    std::lock_guard lock(socketMutex_);
    socket = std::move(socket_);
  }
  if (socket) socket->Shutdown();
  capturing_ = false;
}

void CaptureRun::CloseLink(LinkEvent::Kind why) {
  (why == LinkEvent::Kind::ClosedByGateway ? closedByGateway_ : closedAfterWriteCut_) = true;
  StopCapture();
  Notify({why, {}});
}

namespace {

// "The local port is already in use by another program:" and the port with the reason.
std::string PortInUseText(std::uint16_t port, int error) {
  return std::string(StringText(Str::PortInUse)) + " " + std::to_string(port) + " (" +
         std::strerror(error) + ")";
}

}  // namespace

bool CaptureRun::OpenTcpClient() {
  net::UniqueFd fd = net::TcpSocket();
  if (!fd) {
    user_.ShowMessage(Str::SocketCreationFailed);
    return false;
  }
  if (!net::SetReceiveTimeout(fd.get(), std::chrono::milliseconds(1000)) ||
      !net::SetSendTimeout(fd.get(), std::chrono::milliseconds(1000))) {
    user_.ShowMessage(Str::SocketCreationFailed);
    return false;
  }
  const auto address = net::ParseIpv4(settings_.gatewayAddress);
  const net::Endpoint to{address.value_or(INADDR_NONE), PortOf(settings_.gatewayPort)};
  if (!address ||
      net::ConnectWithin(fd.get(), to, options_.connectWait) != net::ConnectResult::Connected) {
    user_.ShowMessage(Str::ConnectionFailed);
    return false;
  }
  std::lock_guard lock(socketMutex_);
  socket_ = std::make_shared<LinkSocket>(std::move(fd));
  remote_ = to;
  return true;
}

// The gateway is named: only a connection from its address becomes the link. Anyone else who
// connects first is turned away, counted and reported, and the wait goes on to its end.
bool CaptureRun::OpenTcpServer() {
  const std::uint16_t port = PortOf(settings_.localPort);
  int error = 0;
  net::UniqueFd listener = net::Listen({INADDR_ANY, port}, 5, &error);
  if (!listener && error == EADDRINUSE) {
    user_.ShowText(PortInUseText(port, error));
    return false;
  }
  const auto gateway = net::ParseIpv4(settings_.gatewayAddress);
  const auto deadline = std::chrono::steady_clock::now() + options_.clientWait;
  net::UniqueFd client;
  while (listener && !client) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero() ||
        net::WaitReadable(listener.get(), stop_, left) != net::WaitResult::Ready) {
      break;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    net::UniqueFd accepted(
        ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!accepted) continue;
    if (gateway && peer.sin_addr.s_addr == *gateway) {
      client = std::move(accepted);
      break;
    }
    ++foreignConnections_;
    Notify({LinkEvent::Kind::ForeignConnection, net::Endpoint::From(peer).AddressText()});
  }
  listener.Reset();
  if (!client) {
    user_.ShowMessage(Str::ClientConnectionFailed);
    return false;
  }
  net::SetSendTimeout(client.get(), std::chrono::milliseconds(1000));
  {
    std::lock_guard lock(socketMutex_);
    socket_ = std::make_shared<LinkSocket>(std::move(client));
  }
  user_.ShowMessage(Str::ClientConnected);
  return true;
}

bool CaptureRun::OpenUdp() {
  const std::uint16_t port = PortOf(settings_.localPort);
  net::UniqueFd fd = net::UdpSocket();
  if (!fd) return false;
  if (!net::Bind(fd.get(), {INADDR_ANY, port})) {
    if (errno == EADDRINUSE) user_.ShowText(PortInUseText(port, errno));
    return false;
  }
  // Bursts from the gateway must not overflow the socket while a row is being recorded. The
  // kernel caps the size (net.core.rmem_max) unless the process may force it; what it granted
  // is kept so a smaller buffer can be told.
  const int asked = 4 << 20;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  }
  int granted = 0;
  socklen_t length = sizeof granted;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &granted, &length);
  receiveBufferAsked_ = static_cast<std::uint64_t>(asked);
  receiveBufferGranted_ = static_cast<std::uint64_t>(granted / 2);  // Linux reports it doubled
  // Datagrams the kernel drops for want of room are counted and told with each datagram.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  std::lock_guard lock(socketMutex_);
  socket_ = std::make_shared<LinkSocket>(std::move(fd));
  remote_ = {net::ParseIpv4(settings_.gatewayAddress).value_or(INADDR_NONE),
             PortOf(settings_.gatewayPort)};
  return true;
}

bool CaptureRun::Take(const std::uint8_t* record, std::size_t recordSize, ReceiveBatch& batch) {
  if (options_.frameLimit != 0 &&
      framesReceived_.load(std::memory_order_relaxed) + batch.count >= options_.frameLimit) {
    return false;
  }
  const ReceivedRecord received = DecodeReceivedRecord({record, recordSize});
  FrameRecord& r = batch.records[batch.count++];
  r.frame = received.frame;
  r.gatewayStampMs = received.gatewayStampMs;
  return true;
}

bool CaptureRun::RecordBatch(ReceiveBatch& batch) {
  if (batch.count == 0) return false;
  recorder_.RecordReceivedFrames({batch.records.data(), batch.count});
  framesReceived_.fetch_add(batch.count, std::memory_order_relaxed);
  batch.count = 0;
  return true;
}

// Modes 2 and 3. When the gateway closes the connection the capture ends as a stop would, and
// the link observer hears of it; the bytes of a record the stream ended inside are counted.
void CaptureRun::TcpReceiveLoop(std::shared_ptr<LinkSocket> socket, std::size_t recordSize) {
  RecordCutter cutter(recordSize);
  std::uint8_t buffer[kTcpReadSize];
  ReceiveBatch batch;
  RefreshPacer pacer(table_, options_.refreshPeriod);
  bool closed = false;
  for (;;) {
    const net::WaitResult result = net::WaitReadable(socket->fd(), stop_, pacer.Wait());
    if (result == net::WaitResult::Stopped) break;
    if (result == net::WaitResult::Ready) {
      const ssize_t n = ::recv(socket->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        cutter.Feed({buffer, static_cast<std::size_t>(n)},
                    [&](const std::uint8_t* record) { Take(record, recordSize, batch); });
        if (RecordBatch(batch)) pacer.Recorded();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed = true;
        break;
      }
    } else if (result == net::WaitResult::Failed) {
      closed = true;
      break;
    }
    pacer.RefreshIfDue();
  }
  // A record our own stop cut in two is not the gateway's fault.
  (closed ? partialBytesDropped_ : partialBytesAtStop_) += cutter.Pending();
  table_.RefreshTable();
  // A shutdown by StopCapture reads as end of file too; that one is no news.
  if (closed && !stop_.Requested()) CloseLink(LinkEvent::Kind::ClosedByGateway);
  threadRunning_ = false;
}

namespace {

// The socket's count of datagrams dropped for want of room, as the kernel keeps it.
std::optional<std::uint64_t> SocketDrops(int fd) {
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
      length <= SK_MEMINFO_DROPS * sizeof info[0]) {
    return std::nullopt;
  }
  return info[SK_MEMINFO_DROPS];
}

}  // namespace

void CaptureRun::UdpReceiveLoop(std::shared_ptr<LinkSocket> socket, std::size_t recordSize,
                                in_addr_t gateway) {
  std::uint8_t buffer[kDatagramBufferSize];
  ReceiveBatch batch;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
  RefreshPacer pacer(table_, options_.refreshPeriod);
  for (;;) {
    const net::WaitResult result = net::WaitReadable(socket->fd(), stop_, pacer.Wait());
    if (result == net::WaitResult::Stopped) break;
    while (result == net::WaitResult::Ready && !stop_.Requested()) {
      sockaddr_in from{};
      iovec data{buffer, sizeof buffer};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(socket->fd(), &message, MSG_DONTWAIT);
      if (n < 0) break;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          std::uint32_t drops = 0;
          std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
          kernelDrops_ = std::max<std::uint64_t>(kernelDrops_.load(), drops);
        }
      }
      if (from.sin_addr.s_addr != gateway) continue;
      if (!CutDatagram({buffer, static_cast<std::size_t>(n)}, recordSize,
                       [&](const std::uint8_t* record) { Take(record, recordSize, batch); })) {
        // A lone frame of identifier 0 with no data looks the same: told, never silent.
        if (IsZeroDatagram({buffer, static_cast<std::size_t>(n)})) zeroDatagrams_++;
      }
      if (RecordBatch(batch)) pacer.Recorded();
    }
    pacer.RefreshIfDue();
  }
  // Drops after the last datagram that arrived are told by the socket itself.
  if (const auto drops = SocketDrops(socket->fd())) {
    kernelDrops_ = std::max<std::uint64_t>(kernelDrops_.load(), *drops);
  }
  table_.RefreshTable();
  threadRunning_ = false;
}

std::size_t CaptureRun::SendRecords(std::span<const std::uint8_t> records) {
  std::shared_ptr<LinkSocket> socket;
  net::Endpoint remote;
  WorkMode mode;
  {
    std::lock_guard lock(socketMutex_);
    socket = socket_;
    remote = remote_;
    mode = mode_;
  }
  if (!socket) return 0;
  if (mode == WorkMode::Udp) {
    const sockaddr_in to = remote.ToSockaddr();
    if (::sendto(socket->fd(), records.data(), records.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) == static_cast<ssize_t>(records.size())) {
      return records.size();
    }
    sendErrors_++;  // the system refused the datagram: told, as the sender ends
    return 0;
  }
  const std::size_t sent = net::SendAll(socket->fd(), records);
  if (sent % kGatewayFrameSize != 0) CloseLink(LinkEvent::Kind::ClosedAfterWriteCut);
  return sent;
}

}  // namespace tarv
