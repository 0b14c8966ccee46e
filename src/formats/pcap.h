// PCAP-NG and classic PCAP with SocketCAN frames (LINKTYPE_CAN_SOCKETCAN, 227).
//
// Tarv writes PCAP-NG: a section header, one interface description (if_tsresol: microseconds)
// and one enhanced packet block per frame with the 16-byte SocketCAN frame (identifier in
// network byte order with 80000000 for extended and 40000000 for remote frames, the length,
// three reserved bytes, eight data bytes) and the direction in epb_flags (inbound: received,
// outbound: sent). It reads PCAP-NG and classic PCAP in either byte order, with micro- or
// nanosecond times; an interface of another link type is an error, and a packet without a
// direction was received.
#pragma once

#include <cstdio>
#include <memory>

namespace tarv {

class LogReader;
class LogWriter;
class OutputFile;
std::unique_ptr<LogReader> MakePcapReader(std::FILE* file);
std::unique_ptr<LogWriter> MakePcapngWriter(std::unique_ptr<OutputFile> file);

inline constexpr unsigned kLinkTypeSocketCan = 227;

}  // namespace tarv
