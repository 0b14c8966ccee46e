// Diagnostics and truck traffic as messages: ISO-TP reassembled and read as UDS or OBD-II,
// J1939 parameter groups and transfers, each with its addresses, service and a plain-English
// text; responses paired with their requests. One reader serves the command line and the app.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_record.h"
#include "protocols/isotp.h"
#include "protocols/j1939.h"

namespace tarv {

enum class TransactionProtocol : std::uint8_t { IsoTp, Uds, Obd, J1939 };
enum class TransactionKind : std::uint8_t { Request, Response, Negative, Broadcast, Error };

std::string_view ProtocolName(TransactionProtocol p);  // "isotp", "uds", "obd", "j1939"
std::string_view KindName(TransactionKind k);          // "request", ..., "error"

// Which messages to tell: `All` reads ISO-TP messages as UDS or OBD-II where they are one; the
// others take one protocol (IsoTp: every ISO-TP message as the transport carried it).
enum class ProtocolChoice : std::uint8_t { All, IsoTp, Uds, Obd, J1939 };
std::optional<ProtocolChoice> ProtocolChoiceNamed(std::string_view name);

struct Transaction {
  std::int64_t timeNs = 0;   // when it completed, or the error was seen
  std::int64_t firstNs = 0;  // its first frame's time
  Direction direction = Direction::Receive;
  TransactionProtocol protocol = TransactionProtocol::IsoTp;
  TransactionKind kind = TransactionKind::Request;
  bool extended = false;
  std::uint32_t canId = 0;                // the first frame's identifier
  std::uint32_t partnerId = 0;            // where flow control or answers go (0: none)
  std::int16_t source = -1, target = -1;  // -1: the addressing names none
  std::optional<std::uint32_t> service;   // service identifier byte, or the PGN
  std::string text;
  std::vector<std::uint8_t> data;
  std::optional<std::int64_t> responseNs;       // a response's time after its request
  std::uint64_t firstIndex = 0, lastIndex = 0;  // its frames' places in the input
};

// ", 12.5 ms after the request" for a response paired with its request; nothing otherwise.
void AppendResponseTime(std::string& out, const Transaction& t);

class TransactionReader {
 public:
  TransactionReader(ProtocolChoice choice, const IsoTpOptions& isoTp = {});
  // The transactions the frame completes, in the order they completed; valid until the next
  // call (their texts and bytes are kept for the next ones to reuse).
  std::span<const Transaction> Add(const FrameRecord& record, std::uint64_t index);
  // What is still open at the end of the input.
  std::span<const Transaction> Finish();

 private:
  struct OpenRequest {
    std::uint8_t service = 0;
    std::int64_t timeNs = 0;
    bool extended = false, functional = false;
    std::uint32_t canId = 0, answerId = 0;
    std::int16_t source = -1, target = -1;
  };
  Transaction& Next();
  void IsoTpMessage(const IsoTpEvent& e);
  void J1939Message(const J1939Event& e);
  void Pair(const IsoTpEvent& e, std::uint8_t service, bool pending, Transaction& t);

  ProtocolChoice choice_;
  IsoTpReassembler isoTp_;
  J1939Reader j1939_;
  std::vector<OpenRequest> open_;
  std::vector<Transaction> done_;
  std::size_t used_ = 0;
};

}  // namespace tarv
