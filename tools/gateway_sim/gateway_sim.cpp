/*
 * Plays a CAN gateway on the network: it answers discovery requests, serves configuration queries
 * and writes, and sends generated frames as binary records while taking in those the monitor
 * sends. image_ is the current configuration; a written image waits in pending_ until a restart
 * request, upon which the configuration thread stops the link thread, swaps the image and starts a
 * new link thread. imageMutex_ guards both images. The generator, the pacing fields and the record
 * file have no lock, because only the link thread uses them while it runs.
 */
#include "gateway_sim.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "config_requests.h"
#include "frame_line.h"
#include "link/gateway_frame.h"
#include "net/big_endian.h"

namespace tarv::sim {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Bounds one batch: flat out asks for this many each time, and a rated link that has fallen behind
// catches up in pieces of at most this size, so the buffer AppendRecords fills stays limited.
constexpr std::size_t kMaxBatchFrames = 4096;
// Bytes per send with splitWrites, taken in turn: 36 in all, then from the start again.
// ServeStream indexes with a literal 6, so a change in the number of entries must be made there
// too.
constexpr int kSplitChunks[] = {7, 1, 11, 5, 9, 3};

// Text that does not parse gives 0, which in a bind means any local address.
in_addr_t Address(const std::string& text) { return net::ParseIpv4(text).value_or(0); }

}  // namespace

// What one run of the data link owns. It is moved into the link thread, so its sockets go when
// LinkLoop ends, and Restart can open the same port again once it has joined that thread. In
// TCP-client mode both descriptors stay empty.
struct GatewaySim::Link {
  GatewayConfigBlock image;
  net::UniqueFd fd;         // mode 2: the listener; mode 4: the datagram socket
  net::UniqueFd foreignFd;  // mode 4 with foreign datagrams
};

// The other members are built from options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before image_ and generator_ in the class.
GatewaySim::GatewaySim(SimOptions options)
    : options_(std::move(options)),
      image_(options_.InitialImage()),
      generator_(options_.pattern, options_.seed, options_.list, options_.protocols) {}

// Stop has to come first: the link thread may write to the file until it is joined. After a failed
// Start there is no thread to join, and the file is still closed.
GatewaySim::~GatewaySim() {
  Stop();
  if (receivedFile_ != nullptr) std::fclose(receivedFile_);
}

// Threads start last, so a failure on the way leaves none running. The bound ports are read back
// from the sockets, since EndpointsLine reports them and Restart listens on configPort_ again.
bool GatewaySim::Start(std::string& error) {
  if (!options_.recordReceived.empty()) {
    receivedFile_ = std::fopen(options_.recordReceived.c_str(), "w");
    if (receivedFile_ == nullptr) {
      error = "cannot write " + options_.recordReceived;
      return false;
    }
  }
  discoveryFd_ = net::UdpSocket();
  if (!discoveryFd_ || !net::SetReuseAddress(discoveryFd_.get()) ||
      !net::Bind(discoveryFd_.get(), {Address(options_.discoveryBind), options_.discoveryPort})) {
    error = "cannot bind the discovery port " + options_.discoveryBind + ":" +
            std::to_string(options_.discoveryPort);
    return false;
  }
  discoveryPort_ = net::LocalPort(discoveryFd_.get());
  configListener_ = net::Listen({Address(options_.bind), options_.configPort});
  if (!configListener_) {
    error = "cannot listen on the configuration port " + options_.bind + ":" +
            std::to_string(options_.configPort);
    return false;
  }
  configPort_ = net::LocalPort(configListener_.get());
  Link link;
  {
    // Held for the copy only: OpenLink takes imageMutex_ itself, and calling it with the lock held
    // would deadlock, as std::mutex is not recursive.
    std::lock_guard lock(imageMutex_);
    link.image = image_;
  }
  if (!OpenLink(link, error)) return false;
  discoveryThread_ = std::jthread([this] { DiscoveryLoop(); });
  configThread_ = std::jthread([this] { ConfigLoop(); });
  // The lambda is mutable because it moves its own link, sockets included, on into LinkLoop.
  linkThread_ = std::jthread([this, l = std::move(link)]() mutable { LinkLoop(std::move(l)); });
  return true;
}

void GatewaySim::Stop() {
  // stop_ must be requested before linkStop_. Restart clears linkStop_ and then looks at stop_: if
  // its Clear wipes out the request made here, stop_ is already set and Restart sees it; if stop_
  // is not yet set, the request for linkStop_ comes after the Clear and holds. In the other order
  // a new link thread could miss the stop, and the join below would hang.
  stop_.Request();
  linkStop_.Request();
  if (configThread_.joinable()) configThread_.join();  // it may be restarting the link
  if (linkThread_.joinable()) linkThread_.join();
  if (discoveryThread_.joinable()) discoveryThread_.join();
  if (receivedFile_ != nullptr) std::fflush(receivedFile_);
}

std::string GatewaySim::EndpointsLine() const {
  return "discovery " + options_.discoveryBind + ":" + std::to_string(discoveryPort_) + " config " +
         options_.bind + ":" + std::to_string(configPort_) + " data " + options_.bind + ":" +
         std::to_string(DataPort());
}

GatewayConfigBlock GatewaySim::Image() const {
  std::lock_guard lock(imageMutex_);
  return image_;
}

// Opens the sockets the image's work mode needs. A data port of 0 takes a free port, and the
// image then tells the port taken, so a monitor that reads it connects to the right one.
bool GatewaySim::OpenLink(Link& link, std::string& error) {
  // In TCP-client mode no data port is bound and dataPort_ stays 0; LinkLoop makes a new socket
  // for each attempt to connect.
  const WorkMode mode = link.image.WorkMode();
  const std::uint32_t port = link.image.DataPort();
  if (mode == WorkMode::TcpServer || mode == WorkMode::Udp) {
    // The image's field is wider than a port: 70000 is refused here, where the cast below would
    // turn it into 4464.
    if (port > 0xFFFF) {
      error = "the image's data port " + std::to_string(port) + " is not a port";
      return false;
    }
    const net::Endpoint at{Address(options_.bind), static_cast<std::uint16_t>(port)};
    if (mode == WorkMode::TcpServer) {
      link.fd = net::Listen(at);
    } else {
      link.fd = net::UdpSocket();
      if (link.fd && !net::Bind(link.fd.get(), at)) link.fd.Reset();
    }
    if (!link.fd) {
      error = "cannot open the data port " + options_.bind + ":" + std::to_string(port);
      return false;
    }
    dataPort_ = net::LocalPort(link.fd.get());
    // Both copies get the port really bound. Queries are answered from image_, and the next
    // restart opens what it says, so a restart without a new image comes back on the same port.
    link.image.SetDataPort(dataPort_);
    std::lock_guard lock(imageMutex_);
    image_.SetDataPort(dataPort_);
  }
  if (mode == WorkMode::Udp && options_.foreignDatagrams) {
    link.foreignFd = net::UdpSocket();
    if (!link.foreignFd ||
        !net::Bind(link.foreignFd.get(), {Address(options_.foreignAddress), 0})) {
      error = "cannot bind the foreign sender to " + options_.foreignAddress;
      return false;
    }
  }
  return true;
}

void GatewaySim::DiscoveryLoop() {
  std::uint8_t request[512];
  while (net::WaitReadable(discoveryFd_.get(), stop_) == net::WaitResult::Ready) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(discoveryFd_.get(), request, sizeof request, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A failed recvfrom gives -1 and falls out at the length test, which also keeps std::equal
    // within the bytes received.
    if (n != static_cast<ssize_t>(kDiscoveryRequest.size()) ||
        !std::equal(kDiscoveryRequest.begin(), kDiscoveryRequest.end(), request)) {
      continue;  // the device answers only the exact request
    }
    // Raised before the reply goes out, so whoever has the reply finds the request counted.
    ++discoveryRequests_;
    const auto reply = options_.reply.Encode();
    ::sendto(discoveryFd_.get(), reply.data(), reply.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&from), fromLength);
  }
}

void GatewaySim::ConfigLoop() {
  // The descriptor is fetched anew on each pass because Restart replaces the listener. Restart
  // leaves it empty when a Stop comes in or the port cannot be opened again, and that ends the
  // loop.
  while (configListener_ &&
         net::WaitReadable(configListener_.get(), stop_) == net::WaitResult::Ready) {
    net::UniqueFd connection(::accept4(configListener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    const bool restart = ServeConfigConnection(connection.get());
    if (restart) configListener_.Reset();  // down before the client sees the hang-up
    connection.Reset();
    // Runs on this thread after the connection is closed, so no configuration request is served
    // while the link is down.
    if (restart) Restart();
  }
}

// Serves one connection until the client closes it, falls silent for 5 s, or asks for a
// restart (true).
bool GatewaySim::ServeConfigConnection(int fd) {
  // One parser per connection: a request may arrive in pieces over several reads, but a piece left
  // by one client must not run into the next one's bytes.
  ConfigRequestParser parser;
  std::uint8_t buffer[256];
  // The time allowed for silence starts again with every wait, so a client that keeps sending is
  // not cut off.
  while (net::WaitReadable(fd, stop_, std::chrono::milliseconds(options_.configIdleMs)) ==
         net::WaitResult::Ready) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n < 0) continue;
    for (const ConfigRequest& request : parser.Feed({buffer, static_cast<std::size_t>(n)})) {
      switch (request.kind) {
        case ConfigRequest::Kind::Query: {
          // This leaves only the switch: the client gets silence, while the connection stays open
          // and its later requests are still handled.
          if (options_.queryNoReply) break;
          const GatewayConfigBlock image = Image();
          // A longer answer than the image carries bytes of 34 after it.
          std::vector<std::uint8_t> reply(
              std::max(image.bytes.size(), options_.queryReplyBytes.value_or(0)), kWriteConfigCode);
          std::copy(image.bytes.begin(), image.bytes.end(), reply.begin());
          reply[0] = options_.queryReplyCode.value_or(kQueryConfigCode);
          // queryReplyBytes sets the length alone, either way: 10 sends just the first 10 bytes,
          // and a value 5 above the image's size sends the whole image and 5 filler bytes. The
          // buffer above takes the larger of the two sizes, so the span stays inside it.
          const std::size_t size = options_.queryReplyBytes.value_or(GatewayConfigBlock::kSize);
          net::SendAll(fd, {reply.data(), size});
          break;
        }
        // A write changes nothing yet: queries go on answering with the old image until Restart
        // takes pending_, and a second write before that replaces the first. A refused write is
        // answered with code 0 and leaves pending_ as it was.
        case ConfigRequest::Kind::Write: {
          const std::uint8_t code = options_.refuseWrites ? 0x00 : kWriteConfigCode;
          if (!options_.refuseWrites) {
            std::lock_guard lock(imageMutex_);
            pending_ = request.image;
          }
          const std::uint8_t answer[3] = {code, 0, 0};
          net::SendAll(fd, answer);
          break;
        }
        // Returns at once, so requests that came after this one in the same read are dropped with
        // the connection.
        case ConfigRequest::Kind::Restart: return true;
      }
    }
  }
  return false;
}

// Like the device: the data link and the configuration port go down, the written image
// becomes current, and both come back after the restart delay.
void GatewaySim::Restart() {
  ++restarts_;
  // The link thread must be gone before image_ changes: ServeStream and ServeDatagrams read the
  // record format once and count on it until they return.
  linkStop_.Request();
  if (linkThread_.joinable()) linkThread_.join();
  configListener_.Reset();
  dataPort_ = 0;
  // False means a Stop is under way: link and configuration port stay down and pending_ is not
  // applied.
  if (!net::SleepUnlessStopped(stop_, std::chrono::milliseconds(options_.restartDelayMs))) return;
  Link link;
  {
    std::lock_guard lock(imageMutex_);
    // With nothing written since the last restart the current image stays in force.
    if (pending_) image_ = *pending_;
    pending_.reset();
    // Image() serves as the answer to a query, so the code byte must be the query's, whatever code
    // the written image had there.
    image_.bytes[GatewayConfigBlock::kCodeAt] = kQueryConfigCode;
    link.image = image_;
  }
  linkStop_.Clear();
  if (stop_.Requested()) {  // a Stop that came in while the link was down
    linkStop_.Request();
    return;
  }
  // Listens on the port bound at Start rather than on options_.configPort, which may be 0 and
  // would then give clients a different port.
  configListener_ = net::Listen({Address(options_.bind), configPort_});
  if (!configListener_) {
    std::fprintf(stderr, "tarv-gateway-sim: cannot listen on the configuration port again\n");
  }
  std::string error;
  // A failure here leaves the simulator without a data link, but the configuration port still
  // serves, so a client can write another image and restart again.
  if (OpenLink(link, error)) {
    linkThread_ = std::jthread([this, l = std::move(link)]() mutable { LinkLoop(std::move(l)); });
  } else {
    std::fprintf(stderr, "tarv-gateway-sim: after restart: %s\n", error.c_str());
  }
}

void GatewaySim::LinkLoop(Link link) {
  // linkStart_ stays for the whole run of the link, so time stamps go on rising over reconnects,
  // while ServeStream sets paceStart_ again for each connection.
  linkStart_ = paceStart_ = Clock::now();
  pacedFrames_ = 0;
  const net::Endpoint peer{Address(options_.peer),
                           static_cast<std::uint16_t>(link.image.LocalPort())};
  switch (link.image.WorkMode()) {
    case WorkMode::TcpServer:
      while (net::WaitReadable(link.fd.get(), linkStop_) == net::WaitResult::Ready) {
        net::UniqueFd client(::accept4(link.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        ++connections_;
        // Blocks until this client is done; others wait in the listen queue meanwhile.
        ServeStream(client.get());
      }
      break;
    case WorkMode::TcpClient:
      while (!linkStop_.Requested()) {
        net::UniqueFd socket = net::TcpSocket();
        // Each attempt lasts at most 1 s and linkStop_ can break it off, so Stop and Restart need
        // not wait for a peer that does not answer.
        if (net::ConnectWithin(socket.get(), peer, 1s, &linkStop_) ==
            net::ConnectResult::Connected) {
          ++connections_;
          ServeStream(socket.get());
        } else {
          net::SleepUnlessStopped(linkStop_, 100ms);  // retry until the monitor listens
        }
      }
      break;
    case WorkMode::Udp: ServeDatagrams(link.fd.get(), link.foreignFd.get()); break;
    default: break;  // no data link in other work modes
  }
}

// With a rate, the debt is what it calls for since paceStart_ less what AppendRecords has made: at
// 100 per second, after 0.25 s, 25 are wanted, and with pacedFrames_ at 20 the result is 5.
// Counting from a fixed start keeps late wake-ups and rounding from adding up to a slower rate.
std::size_t GatewaySim::FramesDue(Clock::time_point now) const {
  std::uint64_t due = 0;
  if (options_.flatOut) {
    due = kMaxBatchFrames;
  } else if (options_.rate > 0) {
    const double elapsed = std::chrono::duration<double>(now - paceStart_).count();
    const auto wanted = static_cast<std::uint64_t>(elapsed * options_.rate);
    due =
        wanted > pacedFrames_ ? std::min<std::uint64_t>(wanted - pacedFrames_, kMaxBatchFrames) : 0;
  }
  // Limits the whole run, over connections and restarts, as framesSent_ is not reset: with count
  // 1000 and 998 sent, at most 2 are due.
  if (options_.count != 0) {
    const std::uint64_t sent = framesSent_.load();
    due = sent >= options_.count ? 0 : std::min(due, options_.count - sent);
  }
  return static_cast<std::size_t>(due);
}

// A timeout for poll, where -1 means wait without limit because nothing is left to pace. At 100
// per second with 20 frames made, the next is due 210 ms after paceStart_; asked at 205 ms this
// gives 5. Rounding up avoids waking too early, and the minimum of 1 keeps the loop from spinning.
int GatewaySim::MsUntilNextFrame(Clock::time_point now) const {
  if (options_.rate <= 0 || (options_.count != 0 && framesSent_.load() >= options_.count))
    return -1;
  const auto next =
      paceStart_ + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>((pacedFrames_ + 1) / options_.rate));
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return ms < 1 ? 1 : static_cast<int>(std::min<std::int64_t>(ms, 1000));
}

void GatewaySim::AppendRecords(std::vector<std::uint8_t>& out, std::size_t frames, bool stamped) {
  // One stamp serves the whole batch. The cast lets it wrap as a 32-bit counter: with stampStart
  // 4294967290, the stamp after 10 ms is 4.
  const auto stamp = static_cast<std::uint32_t>(
      options_.stampStart +
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - linkStart_)
              .count()));
  const std::size_t size = RecordSize(stamped);
  std::size_t at = out.size();
  out.resize(at + frames * size);
  for (std::size_t i = 0; i < frames; ++i, at += size) {
    if (stamped) {
      net::WriteBig32(out.data() + at, stamp);
    }
    EncodeGatewayFrame(generator_.Next(), out.data() + at + (stamped ? 4 : 0));
  }
  // Frames count for the pacer as soon as they are made, before they are sent; ServeDatagrams
  // takes them back when a send fails.
  pacedFrames_ += frames;
}

// Expects whole, unstamped records; a remainder would be ignored by the division. The generator
// sees each frame first, so simulated traffic can react to it.
void GatewaySim::Received(std::span<const std::uint8_t> records) {
  const std::size_t count = records.size() / kGatewayFrameSize;
  for (std::size_t i = 0; i < count; ++i) {
    generator_.Receive(DecodeGatewayFrame(records.data() + i * kGatewayFrameSize));
  }
  if (receivedFile_ == nullptr) {
    framesReceived_ += count;
    return;
  }
  // All records of one read share this arrival time in the file.
  const auto arrived = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* r = records.data() + i * kGatewayFrameSize;
    CanFrame frame = DecodeGatewayFrame(r);
    frame.id = net::ReadBig32(r + 1);  // as written, unmasked
    const std::string line = FormatReceivedLine(arrived, frame);
    std::fprintf(receivedFile_, "%s\n", line.c_str());
  }
  std::fflush(receivedFile_);
  // Counted only once written, so whoever waits on the count finds the lines in the file.
  framesReceived_ += count;
}

// Serves one TCP connection of the data link, both ways, until the peer closes it, the link
// stops, or --close-after is reached.
void GatewaySim::ServeStream(int fd) {
  net::SetNonBlocking(fd, true);
  if (options_.splitWrites) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  const bool stamped = Image().TimeStamps();
  // Frames of the bus while nobody was connected are gone, as on the device.
  paceStart_ = Clock::now();
  pacedFrames_ = 0;
  // Records from the monitor are cut without a time stamp, even when those sent to it carry one.
  // The cutter keeps a partial record until the next read completes it.
  RecordCutter cutter(kGatewayFrameSize);
  const auto readFrom = Clock::now() + std::chrono::milliseconds(options_.stallReadsMs);
  if (options_.stallReadsMs > 0) {
    // A bounded window, so a writer that outpaces the stalled reader fills up soon.
    const int window = 64 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  }
  std::vector<std::uint8_t> out, in(65536), received;
  const std::size_t recordSize = RecordSize(stamped);
  std::size_t outAt = 0, chunk = 0;
  std::uint64_t sentHere = 0;
  for (;;) {
    // A new batch is made only when the old one has gone out completely, so out starts on a record
    // boundary and outAt / recordSize is the number of whole records sent from it.
    if (outAt == out.size()) {
      out.clear();
      outAt = 0;
      std::size_t due = FramesDue(Clock::now());
      // With closeAfter 10 and 8 sent on this connection, at most 2 are added. The difference
      // cannot go below zero, as the connection ends below once the limit is reached.
      if (options_.closeAfter != 0)
        due = std::min<std::size_t>(due, options_.closeAfter - sentHere);
      if (due > 0) AppendRecords(out, due, stamped);
    }
    const bool writing = outAt < out.size();
    const auto now = Clock::now();
    const bool reading = now >= readFrom;
    pollfd fds[2] = {{fd, static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0},
                     {linkStop_.fd(), POLLIN, 0}};
    // With bytes pending, only room in the socket matters; otherwise poll wakes when the pacer
    // owes the next frame.
    int wait = writing ? -1 : MsUntilNextFrame(now);
    // While reads are stalled POLLIN is not asked for, or unread data would wake poll at once each
    // time. The wait then ends with the stall at the latest: 300 ms left and a frame due in 40
    // give 40, and no frame due gives 300.
    if (!reading) {
      const auto stall = std::chrono::ceil<std::chrono::milliseconds>(readFrom - now).count();
      wait = wait < 0 ? static_cast<int>(stall) : std::min(wait, static_cast<int>(stall));
    }
    if (::poll(fds, 2, wait) < 0 && errno != EINTR) return;
    if (linkStop_.Requested()) return;
    if (reading && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(fd, in.data(), in.size(), MSG_DONTWAIT);
      if (n == 0) return;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      if (n > 0) {
        received.clear();
        cutter.Feed({in.data(), static_cast<std::size_t>(n)}, [&](const std::uint8_t* r) {
          received.insert(received.end(), r, r + kGatewayFrameSize);
        });
        Received(received);
      }
    }
    if (writing && (fds[0].revents & POLLOUT)) {
      std::size_t length = out.size() - outAt;
      if (options_.splitWrites) length = std::min<std::size_t>(length, kSplitChunks[chunk++ % 6]);
      const ssize_t n = ::send(fd, out.data() + outAt, length, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      if (n > 0) {
        // A frame counts as sent once its last byte is on its way.
        const std::size_t before = outAt / recordSize;
        // A send may end inside a record. If records had 10 bytes, moving outAt from 15 to 32
        // would count 3 - 1 = 2 frames; the third is counted when its rest has gone.
        outAt += static_cast<std::size_t>(n);
        framesSent_ += outAt / recordSize - before;
        sentHere += outAt / recordSize - before;
      }
      if (outAt == out.size() && options_.closeAfter != 0 && sentHere >= options_.closeAfter) {
        if (options_.trailingBytes != 0) {  // a record cut short by the hang-up
          std::vector<std::uint8_t> last;
          AppendRecords(last, 1, stamped);
          // Back to blocking mode, so a full socket buffer does not cut the tail shorter than
          // asked. These bytes are not added to framesSent_.
          net::SetNonBlocking(fd, false);
          net::SendAll(fd, {last.data(), std::min(options_.trailingBytes, last.size())});
        }
        return;
      }
      // Apart in time, so the monitor's reads really end inside records.
      if (options_.splitWrites && !net::SleepUnlessStopped(linkStop_, 1ms)) return;
    }
  }
}

void GatewaySim::ServeDatagrams(int fd, int foreignFd) {
  net::SetNonBlocking(fd, true);
  const GatewayConfigBlock image = Image();
  const sockaddr_in peer =
      net::Endpoint{Address(options_.peer), static_cast<std::uint16_t>(image.LocalPort())}
          .ToSockaddr();
  const auto* to = reinterpret_cast<const sockaddr*>(&peer);
  const bool stamped = image.TimeStamps();
  // An explicit datagramRecords wins; otherwise flat out packs 80 records into a datagram and a
  // paced link sends each frame alone.
  const std::size_t perDatagram = options_.datagramRecords > 0 ? options_.datagramRecords
                                  : options_.flatOut           ? 80
                                                               : 1;
  std::vector<std::uint8_t> datagram, in(65536), junk;
  for (;;) {
    // Frames beyond one datagram stay owed, and the next pass sends them without waiting for the
    // pacer.
    const std::size_t due = std::min(FramesDue(Clock::now()), perDatagram);
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (due > 0 ? POLLOUT : 0)), 0},
                     {linkStop_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, due > 0 ? -1 : MsUntilNextFrame(Clock::now())) < 0 && errno != EINTR) return;
    if (linkStop_.Requested()) return;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::recv(fd, in.data(), in.size(), MSG_DONTWAIT);
      // Dividing and multiplying again drops an incomplete record at the end; unlike the stream,
      // nothing is carried over to the next datagram.
      if (n > 0)
        Received({in.data(), static_cast<std::size_t>(n) / kGatewayFrameSize * kGatewayFrameSize});
    }
    if (due > 0 && (fds[0].revents & POLLOUT)) {
      datagram.clear();
      AppendRecords(datagram, due, stamped);
      const ssize_t n = ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                 to, sizeof peer);
      if (n == static_cast<ssize_t>(datagram.size())) {
        framesSent_ += due;
      } else {
        pacedFrames_ -= due;  // not sent: the pacer owes them still
      }
      // Datagrams the monitor must ignore, with frames that look like real ones.
      junk.assign(datagram.begin(), datagram.end());
      // One stamped record's length of zeros, then the same records again. Neither this datagram
      // nor the foreign one below adds to framesSent_.
      if (options_.zeroDatagrams) {
        junk.insert(junk.begin(), kStampedFrameSize, 0);
        ::sendto(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to, sizeof peer);
      }
      if (foreignFd >= 0) {
        ::sendto(foreignFd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to,
                 sizeof peer);
      }
    }
  }
}

}  // namespace tarv::sim
