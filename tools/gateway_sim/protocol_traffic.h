// What the simulator's bus says in diagnostics and J1939, for patterns "uds" and "j1939":
//   uds    an ECU on 7E0/7E8 (and 7DF for all) that answers UDS and OBD-II requests over ISO-TP,
//          multi-frame answers paced by the tester's flow control; and a tester of its own that
//          asks it something every 700 ms (its session, the VIN, a slow answer with
//          responsePending first, an identifier it does not know), so that a capture shows
//          sessions without anyone sending
//   j1939  an engine (address 00) and a transmission (03) that claim their addresses, the
//          engine's speed and the vehicle's every 100 ms, its coolant temperature every second
//          and its two active faults in a DM1 by BAM every second
// Frames due wait in time order; the pattern's other frames are random.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/can_frame.h"

namespace tarv::sim {

class ProtocolTraffic {
 public:
  using Clock = std::chrono::steady_clock;
  ProtocolTraffic(bool uds, bool j1939, Clock::time_point start);

  // The next frame due by `now`, if any.
  std::optional<CanFrame> Due(Clock::time_point now);
  // A frame the monitor sent.
  void Receive(const CanFrame& frame, Clock::time_point now);

 private:
  void Send(Clock::time_point at, const CanFrame& frame);
  void Schedule(Clock::time_point now);
  // The ECU.
  void EcuReceive(const CanFrame& frame, Clock::time_point now, bool fromScript);
  void Answer(std::span<const std::uint8_t> request, Clock::time_point now);
  void EcuSend(std::vector<std::uint8_t> payload, Clock::time_point at);
  void SendConsecutive(Clock::time_point now, std::uint8_t blockSize, std::uint8_t stMin);
  // The tester of its own.
  void ScriptStep(Clock::time_point now);
  // J1939.
  void J1939Step(Clock::time_point now);

  bool uds_, j1939_;
  std::multimap<Clock::time_point, CanFrame> due_;

  // A request coming in over several frames, and an answer going out.
  std::vector<std::uint8_t> request_;
  std::size_t requestLength_ = 0;
  std::uint8_t requestSn_ = 0;
  std::vector<std::uint8_t> answer_;
  std::size_t answerAt_ = 0;
  std::uint8_t answerSn_ = 1;
  bool waitingForFlowControl_ = false;
  bool scriptAsked_ = false;  // the answer under way is to the tester of its own

  Clock::time_point nextRequest_, nextFast_, nextSlow_, nextClaim_;
  std::size_t scriptStep_ = 0;
  std::uint32_t tick_ = 0;
};

}  // namespace tarv::sim
