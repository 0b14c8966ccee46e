// CaptureRun: a capture from the gateway in one of the three link modes.
//
// CaptureRun opens the link named by the link settings and receives on it; the questions around
// a start belong to the session. StartCapture opens the link on the caller's thread (the GUI
// thread in the app, as the user expects to see its messages) and starts the receive thread. The
// receive thread waits in poll() on its socket and on the stop signal, so an idle capture costs no
// CPU and StopCapture is seen at once. StopCapture returns at once; the thread is joined later (at
// the next start, or when the run is destroyed).
//
// The link socket is shared: the transmission engine writes to it while the receive thread
// reads. StopCapture shuts it down, which fails pending reads and writes, and the descriptor
// is closed only when the last user lets go of it, so a closed number is never reused under a
// thread that still writes to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "core/recording.h"
#include "core/table_side.h"
#include "core/user_side.h"
#include "link/link_settings.h"
#include "net/socket.h"

namespace tarv {

class LinkSocket;

// What happened to the link, told to the link observer as it happens.
struct LinkEvent {
  enum class Kind {
    ClosedByGateway,      // the gateway closed the connection (or it failed); the capture ended
    ClosedAfterWriteCut,  // a write stopped inside a record; the link was closed
    ForeignConnection,    // TCP-server mode: a connection from another host was refused
  };
  Kind kind;
  std::string peer;  // ForeignConnection: the address that connected
};

// The counters of the current (or last) capture. Whatever is dropped is counted here.
struct CaptureCounters {
  std::uint64_t framesReceived = 0;
  std::uint64_t partialBytesDropped = 0;  // bytes of a record the gateway's end cut
  std::uint64_t partialBytesAtStop = 0;   // bytes of a record our own stop cut
  std::uint64_t kernelDrops = 0;          // UDP datagrams the kernel dropped (buffer full)
  // UDP datagrams ignored because their first 17 bytes are zero: the gateway's keep-alive,
  // or a lone frame of identifier 0 with no data, which reads the same.
  std::uint64_t zeroDatagrams = 0;
  std::uint64_t sendErrors = 0;          // UDP: datagrams the system would not send
  std::uint64_t foreignConnections = 0;  // TCP-server mode: refused connections
  std::uint64_t receiveBufferAsked = 0;  // UDP: the receive buffer asked for, and granted
  std::uint64_t receiveBufferGranted = 0;
  bool closedByGateway = false;
  bool closedAfterWriteCut = false;
};

struct CaptureOptions {
  std::chrono::milliseconds connectWait{3000};  // mode 2
  std::chrono::milliseconds clientWait{3000};   // mode 3
  std::chrono::milliseconds refreshPeriod{600};
  std::uint64_t frameLimit = 0;  // 0: none; else recording stops after this many frames
};

class CaptureRun {
 public:
  CaptureRun(Recorder& recorder, TableSide& table, UserSide& user, LinkSettings& settings,
             CaptureOptions options = {});
  ~CaptureRun();
  CaptureRun(const CaptureRun&) = delete;
  CaptureRun& operator=(const CaptureRun&) = delete;

  // Called on the thread that saw the event (receive or send), without locks held.
  void SetLinkObserver(std::function<void(const LinkEvent&)> observer) {
    linkObserver_ = std::move(observer);
  }

  // Opens the link of the chosen gateway and starts receiving; false (after the message) when
  // it could not be opened or no gateway is chosen.
  bool StartCapture();
  void StopCapture();
  bool Capturing() const { return capturing_.load(); }
  bool ReceiveThreadRunning() const { return threadRunning_.load(); }
  // Waits for the receive thread of the last capture to end.
  void Join();

  // Writes 13-byte records to the gateway: on the stream in TCP modes, as one datagram to
  // the gateway's address and port in UDP mode. Gives how many bytes went (all on success).
  // A stream write that stops inside a record closes the link: the gateway would read every
  // record after it at the wrong boundary.
  std::size_t SendRecords(std::span<const std::uint8_t> records);

  std::uint64_t FramesReceived() const { return framesReceived_.load(); }
  CaptureCounters Counters() const;

 private:
  bool OpenTcpClient();
  bool OpenTcpServer();
  bool OpenUdp();
  void TcpReceiveLoop(std::shared_ptr<LinkSocket> socket, std::size_t recordSize);
  void UdpReceiveLoop(std::shared_ptr<LinkSocket> socket, std::size_t recordSize,
                      in_addr_t gateway);
  // The records of one read (a TCP read completes at most one partial record beside its 85;
  // a datagram holds at most 111), decoded and then recorded together.
  struct ReceiveBatch {
    std::array<FrameRecord, 128> records;
    std::size_t count = 0;
  };
  // False when the frame limit leaves no room for the record.
  bool Take(const std::uint8_t* record, std::size_t recordSize, ReceiveBatch& batch);
  // True when the batch held a record.
  bool RecordBatch(ReceiveBatch& batch);
  void Failed();
  // Ends the capture as StopCapture does, from the receive or the send thread.
  void CloseLink(LinkEvent::Kind why);
  void Notify(const LinkEvent& event);

  Recorder& recorder_;
  TableSide& table_;
  UserSide& user_;
  LinkSettings& settings_;
  CaptureOptions options_;
  std::function<void(const LinkEvent&)> linkObserver_;

  std::atomic<bool> capturing_{false};
  std::atomic<bool> threadRunning_{false};
  std::atomic<std::uint64_t> framesReceived_{0};
  std::atomic<std::uint64_t> partialBytesDropped_{0}, kernelDrops_{0}, foreignConnections_{0};
  // Datagrams ignored for their 17 zero bytes; bytes of a record our stop cut; UDP sends the
  // system refused.
  std::atomic<std::uint64_t> zeroDatagrams_{0}, partialBytesAtStop_{0}, sendErrors_{0};
  std::atomic<std::uint64_t> receiveBufferAsked_{0}, receiveBufferGranted_{0};
  std::atomic<bool> closedByGateway_{false}, closedAfterWriteCut_{false};
  net::StopSignal stop_;
  std::mutex socketMutex_;  // guards socket_ and remote_ between the GUI and the sender
  std::shared_ptr<LinkSocket> socket_;
  net::Endpoint remote_;
  WorkMode mode_ = WorkMode::None;
  std::jthread thread_;
};

}  // namespace tarv
