// The simulator's settings and its command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/can_frame.h"
#include "gateway_config/config_block.h"
#include "gateway_config/discovery_reply.h"
#include "traffic.h"

namespace tarv::sim {

struct SimOptions {
  // Endpoints. Port 0 takes a free port; the ports taken are printed at start.
  std::string bind = "127.0.0.1";
  std::string discoveryBind = "0.0.0.0";  // so broadcasts arrive
  std::uint16_t discoveryPort = kDiscoveryPort;
  std::uint16_t configPort = kConfigPort;

  // The configuration image the gateway starts with.
  int mode = 2;
  std::uint16_t dataPort = 8888;
  std::string peer = "127.0.0.1";
  std::uint16_t localPort = 4001;
  bool stamped = false;
  std::uint32_t stampStart = 0;
  std::uint8_t baud = 2;
  int restartDelayMs = 10000;

  // Traffic.
  double rate = 0;  // frames/s; 0 with flatOut false: none
  bool flatOut = false;
  std::uint64_t count = 0;  // 0: no end
  PatternKind pattern = PatternKind::Counting;
  std::vector<CanFrame> list;
  ProtocolPattern protocols;
  std::uint64_t seed = 1;
  int datagramRecords = 0;  // records per datagram in UDP mode; 0: 1 at a rate, 80 flat out

  std::string recordReceived;  // file for the frames received

  // Discovery reply.
  DiscoveryReply reply;
  std::string reportAddress;  // empty: the bind address

  // Misbehaviour.
  std::optional<std::uint8_t> queryReplyCode;
  std::optional<std::size_t> queryReplyBytes;
  bool queryNoReply = false;
  bool refuseWrites = false;
  bool splitWrites = false;
  std::uint64_t closeAfter = 0;
  std::size_t trailingBytes = 0;  // with closeAfter: bytes of one more record before closing
  int stallReadsMs = 0;           // the data link reads nothing this long after connecting
  int configIdleMs = 5000;        // a configuration connection silent this long is dropped
  bool zeroDatagrams = false;
  bool foreignDatagrams = false;
  std::string foreignAddress = "127.0.0.2";

  GatewayConfigBlock InitialImage() const;
};

struct ParseResult {
  SimOptions options;
  bool help = false;
  std::string error;  // empty when the command line is good
};
ParseResult ParseSimOptions(const std::vector<std::string>& args);
const char* SimHelpText();

}  // namespace tarv::sim
