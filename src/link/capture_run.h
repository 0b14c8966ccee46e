// CaptureRun: a capture from the gateway in one of the three link modes.
//
// StartCapture opens the link on the GUI thread, as the user expects to see its messages, and
// starts the receive thread. The receive thread waits in poll() on its socket and on the stop
// signal, so an idle capture costs no CPU and StopCapture is seen at once. StopCapture returns
// at once; the thread is joined later (at the next start, or when the run is destroyed).
//
// The link socket is shared: the transmission engine writes to it while the receive thread
// reads. StopCapture shuts it down, which fails pending reads and writes, and the descriptor
// is closed only when the last user lets go of it, so a closed number is never reused under a
// thread that still writes to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "core/recording.h"
#include "core/table_side.h"
#include "core/user_side.h"
#include "link/link_settings.h"
#include "net/socket.h"

namespace tarv {

class LinkSocket;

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

  // The Save command, run when the user answers Yes to saving the rows at start.
  void SetSaveCommand(std::function<void()> save) { save_ = std::move(save); }
  // The configuration check, run after the user picked a gateway at start.
  void SetGatewayCheck(std::function<void()> check) { check_ = std::move(check); }
  // Called on the receive thread after each read that recorded frames, with the total.
  void SetFramesObserver(std::function<void(std::uint64_t)> observer) {
    observer_ = std::move(observer);
  }

  bool StartCapture();
  void StopCapture();
  bool Capturing() const { return capturing_.load(); }
  bool ReceiveThreadRunning() const { return threadRunning_.load(); }
  // Waits for the receive thread of the last capture to end.
  void Join();

  // Writes 13-byte records to the gateway: on the stream in TCP modes, as one datagram to
  // the gateway's address and port in UDP mode. True when all of it went out.
  bool SendRecords(std::span<const std::uint8_t> records);

  std::uint64_t FramesReceived() const { return framesReceived_.load(); }

 private:
  bool OpenTcpClient();
  bool OpenTcpServer();
  bool OpenUdp();
  void TcpReceiveLoop(std::shared_ptr<LinkSocket> socket, std::size_t recordSize);
  void UdpReceiveLoop(std::shared_ptr<LinkSocket> socket, std::size_t recordSize,
                      in_addr_t gateway);
  bool Record(const std::uint8_t* record, std::size_t recordSize);
  void Failed();

  Recorder& recorder_;
  TableSide& table_;
  UserSide& user_;
  LinkSettings& settings_;
  CaptureOptions options_;
  std::function<void()> save_, check_;
  std::function<void(std::uint64_t)> observer_;

  std::atomic<bool> capturing_{false};
  std::atomic<bool> threadRunning_{false};
  std::atomic<std::uint64_t> framesReceived_{0};
  net::StopSignal stop_;
  std::mutex socketMutex_;  // guards socket_ and remote_ between the GUI and the sender
  std::shared_ptr<LinkSocket> socket_;
  net::Endpoint remote_;
  std::int32_t mode_ = 0;
  std::jthread thread_;
};

}  // namespace tarv
