#include "link/capture_run.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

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

CaptureRun::CaptureRun(Recorder& recorder, TableSide& table, UserSide& user,
                       LinkSettings& settings, CaptureOptions options)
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

bool CaptureRun::StartCapture() {
  // A second start while one runs (the baud-rate dialog offers it at any time) leaves the
  // running capture alone.
  if (capturing_.load()) return false;
  Join();  // the last capture's thread saw its stop long ago
  capturing_ = true;
  if (recorder_.Log().RowCount() > 0 && user_.Ask(static_cast<int>(Str::AskSaveData)) == Answer::Yes &&
      save_) {
    save_();
  }
  user_.SetCaption(std::string(StringText(Str::CaptionUntitled)));
  recorder_.Log().Reset();
  table_.SetTableRowCount(0);
  if (!settings_.gatewayChosen) {
    if (user_.PickGateway() && check_) check_();
    if (!settings_.gatewayChosen) {
      Failed();
      return false;
    }
  }
  stop_.Clear();
  framesReceived_ = 0;
  {
    std::lock_guard lock(socketMutex_);
    mode_ = settings_.linkMode;
  }
  bool opened = false;
  switch (settings_.linkMode) {
    case LinkMode::TcpClient: opened = OpenTcpClient(); break;
    case LinkMode::TcpServer: opened = OpenTcpServer(); break;
    case LinkMode::Udp: opened = OpenUdp(); break;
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
  if (settings_.linkMode == LinkMode::Udp) {
    const in_addr_t gateway = net::ParseIpv4(settings_.gatewayAddress).value_or(0);
    thread_ = std::jthread([this, socket, recordSize, gateway] {
      UdpReceiveLoop(socket, recordSize, gateway);
    });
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

bool CaptureRun::OpenTcpClient() {
  net::UniqueFd fd = net::TcpSocket();
  if (!fd) {
    user_.ShowMessage(static_cast<int>(Str::SocketCreationFailed));
    return false;
  }
  if (!net::SetReceiveTimeout(fd.get(), std::chrono::milliseconds(1000)) ||
      !net::SetSendTimeout(fd.get(), std::chrono::milliseconds(1000))) {
    user_.ShowMessage(static_cast<int>(Str::SocketCreationFailed));
    return false;
  }
  const auto address = net::ParseIpv4(settings_.gatewayAddress);
  const net::Endpoint to{address.value_or(INADDR_NONE), PortOf(settings_.gatewayPort)};
  if (!address || net::ConnectWithin(fd.get(), to, options_.connectWait) !=
                      net::ConnectResult::Connected) {
    user_.ShowMessage(static_cast<int>(Str::ConnectionFailed));
    return false;
  }
  std::lock_guard lock(socketMutex_);
  socket_ = std::make_shared<LinkSocket>(std::move(fd));
  remote_ = to;
  return true;
}

bool CaptureRun::OpenTcpServer() {
  net::UniqueFd listener = net::Listen({INADDR_ANY, PortOf(settings_.localPort)});
  net::UniqueFd client;
  if (listener && net::WaitReadable(listener.get(), stop_, options_.clientWait) ==
                      net::WaitResult::Ready) {
    client.Reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  listener.Reset();
  if (!client) {
    user_.ShowMessage(static_cast<int>(Str::ClientConnectionFailed));
    return false;
  }
  net::SetSendTimeout(client.get(), std::chrono::milliseconds(1000));
  {
    std::lock_guard lock(socketMutex_);
    socket_ = std::make_shared<LinkSocket>(std::move(client));
  }
  user_.ShowMessage(static_cast<int>(Str::ClientConnected));
  return true;
}

bool CaptureRun::OpenUdp() {
  net::UniqueFd fd = net::UdpSocket();
  if (!fd || !net::Bind(fd.get(), {INADDR_ANY, PortOf(settings_.localPort)})) return false;
  // Bursts from the gateway must not overflow the socket while a row is being recorded.
  const int buffer = 4 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  std::lock_guard lock(socketMutex_);
  socket_ = std::make_shared<LinkSocket>(std::move(fd));
  remote_ = {net::ParseIpv4(settings_.gatewayAddress).value_or(INADDR_NONE),
             PortOf(settings_.gatewayPort)};
  return true;
}

bool CaptureRun::Record(const std::uint8_t* record, std::size_t recordSize) {
  if (options_.frameLimit != 0 && framesReceived_.load(std::memory_order_relaxed) >= options_.frameLimit) {
    return false;
  }
  recorder_.RecordReceivedFrame({record, recordSize});
  framesReceived_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Modes 2 and 3. A connection the gateway closed stays readable for ever at end of file; the
// loop then waits for the stop alone.
void CaptureRun::TcpReceiveLoop(std::shared_ptr<LinkSocket> socket, std::size_t recordSize) {
  RecordCutter cutter(recordSize);
  std::uint8_t buffer[kTcpReadSize];
  RefreshPacer pacer(table_, options_.refreshPeriod);
  bool open = true;
  for (;;) {
    const net::WaitResult result = open ? net::WaitReadable(socket->fd(), stop_, pacer.Wait())
                                        : net::WaitFor(-1, 0, stop_, pacer.Wait());
    if (result == net::WaitResult::Stopped) break;
    if (result == net::WaitResult::Ready) {
      const ssize_t n = ::recv(socket->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        bool recorded = false;
        cutter.Feed({buffer, static_cast<std::size_t>(n)},
                    [&](const std::uint8_t* record) { recorded |= Record(record, recordSize); });
        if (recorded) {
          pacer.Recorded();
          if (observer_) observer_(framesReceived_.load());
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        open = false;
      }
    } else if (result == net::WaitResult::Failed) {
      open = false;
    }
    pacer.RefreshIfDue();
  }
  table_.RefreshTable();
  threadRunning_ = false;
}

void CaptureRun::UdpReceiveLoop(std::shared_ptr<LinkSocket> socket, std::size_t recordSize,
                                in_addr_t gateway) {
  std::uint8_t buffer[kDatagramBufferSize];
  RefreshPacer pacer(table_, options_.refreshPeriod);
  for (;;) {
    const net::WaitResult result = net::WaitReadable(socket->fd(), stop_, pacer.Wait());
    if (result == net::WaitResult::Stopped) break;
    while (result == net::WaitResult::Ready && !stop_.Requested()) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(socket->fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) break;
      if (from.sin_addr.s_addr != gateway) continue;
      bool recorded = false;
      CutDatagram({buffer, static_cast<std::size_t>(n)}, recordSize,
                  [&](const std::uint8_t* record) { recorded |= Record(record, recordSize); });
      if (recorded) {
        pacer.Recorded();
        if (observer_) observer_(framesReceived_.load());
      }
    }
    pacer.RefreshIfDue();
  }
  table_.RefreshTable();
  threadRunning_ = false;
}

bool CaptureRun::SendRecords(std::span<const std::uint8_t> records) {
  std::shared_ptr<LinkSocket> socket;
  net::Endpoint remote;
  std::int32_t mode;
  {
    std::lock_guard lock(socketMutex_);
    socket = socket_;
    remote = remote_;
    mode = mode_;
  }
  if (!socket) return false;
  if (mode != LinkMode::Udp) return net::SendAll(socket->fd(), records);
  const sockaddr_in to = remote.ToSockaddr();
  return ::sendto(socket->fd(), records.data(), records.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(records.size());
}

}  // namespace tarv
