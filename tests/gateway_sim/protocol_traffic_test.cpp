// The simulator's diagnostic ECU and J1939 nodes, on a clock of the test's: what they send,
// read back by Tarv's own transaction reader.
#include "protocol_traffic.h"

#include <gtest/gtest.h>

#include "protocols/transactions.h"

namespace tarv::sim {
namespace {

using namespace std::chrono_literals;
using Clock = ProtocolTraffic::Clock;

CanFrame Single(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  CanFrame f{id, false, false, 8, {}};
  f.data[0] = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.data.begin() + 1);
  return f;
}

class Bus {
 public:
  Bus(bool uds, bool j1939) : start(Clock::now()), traffic(uds, j1939, start) {}
  // What the bus says until `ms` after the start, as transactions.
  std::vector<std::string> Until(int ms) {
    std::vector<std::string> out;
    for (; now <= ms; ++now) {
      const Clock::time_point at = start + std::chrono::milliseconds(now);
      while (const std::optional<CanFrame> f = traffic.Due(at)) Read(*f, out);
    }
    return out;
  }
  // The monitor sends a frame: it is on the bus too.
  std::vector<std::string> Send(const CanFrame& f) {
    traffic.Receive(f, start + std::chrono::milliseconds(now));
    std::vector<std::string> out;
    Read(f, out);
    return out;
  }

  Clock::time_point start;
  ProtocolTraffic traffic;
  int now = 0;

 private:
  void Read(const CanFrame& f, std::vector<std::string>& out) {
    FrameRecord r;
    r.frame = f;
    r.timeNs = now * 1'000'000LL;
    for (const Transaction& t : reader_.Add(r, index_++)) {
      out.push_back(t.text);
      AppendResponseTime(out.back(), t);
    }
  }
  TransactionReader reader_{ProtocolChoice::All};
  std::uint64_t index_ = 0;
};

TEST(ProtocolTraffic, TheEcuAnswersWithFlowControlPendingAndNegativeResponses) {
  Bus bus(true, false);
  EXPECT_EQ(bus.Send(Single(0x7E0, {0x22, 0xF1, 0x90})),
            std::vector<std::string>{"ReadDataByIdentifier F190"});
  // The VIN's first frame, and nothing more until the tester's flow control; then the
  // consecutive frames a millisecond apart.
  EXPECT_TRUE(bus.Until(100).empty());
  CanFrame clear{0x7E0, false, false, 3, {0x30, 0x00, 0x00}};
  bus.Send(clear);
  EXPECT_EQ(bus.Until(150), std::vector<std::string>{
                                "ReadDataByIdentifier F190 \"1HGCM82633A004352\", 103 ms after "
                                "the request"});
  bus.Send(Single(0x7E0, {0x22, 0x12, 0x34}));
  bus.Send(Single(0x7E0, {0x22, 0xAB, 0xCD}));
  const std::vector<std::string> answers = bus.Until(199);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0],
            "negative: ReadDataByIdentifier responsePending (78), 5 ms after the request");
  EXPECT_EQ(answers[1],
            "negative: ReadDataByIdentifier requestOutOfRange (31), 5 ms after the request");
  bus.Send(Single(0x7DF, {0x01, 0x0C, 0x0D}));
  const std::vector<std::string> later = bus.Until(600);
  // The slow answer 300 ms on; the OBD answer; the tester of its own starts at 200 ms.
  EXPECT_NE(std::find(later.begin(), later.end(),
                      "Engine speed 1726.25 rpm; Vehicle speed 60 km/h, 5 ms after the request"),
            later.end());
  EXPECT_NE(std::find(later.begin(), later.end(), "DiagnosticSessionControl 03"), later.end());
  EXPECT_NE(std::find_if(
                later.begin(), later.end(),
                [](const std::string& s) { return s.starts_with("ReadDataByIdentifier 1234, "); }),
            later.end());
}

TEST(ProtocolTraffic, TheTesterOfItsOwnRunsWholeSessionsWithoutErrors) {
  Bus bus(true, true);
  const std::vector<std::string> seen = bus.Until(12'000);
  const auto has = [&](const std::string& prefix) {
    return std::any_of(seen.begin(), seen.end(),
                       [&](const std::string& s) { return s.starts_with(prefix); });
  };
  for (const char* text :
       {"ReadDataByIdentifier F190 \"1HGCM82633A004352\"", "VIN 1HGCM82633A004352",
        "negative: ReadDataByIdentifier requestOutOfRange (31)", "ReadDataByIdentifier 1234, ",
        "Trouble codes: P0301, P0420",
        "DM1 SPN 110 FMI 0 OC 3; SPN 190 FMI 2 OC 1 (amber warning "
        "lamp on)",
        "Address claimed: identity 12345", "Engine speed "}) {
    EXPECT_TRUE(has(text)) << text;
  }
  for (const std::string& s : seen) {
    EXPECT_FALSE(s.find("error") != std::string::npos || s.starts_with("sequence") ||
                 s.starts_with("timeout") || s.starts_with("new ") || s.starts_with("consecutive"))
        << s;
  }
}

}  // namespace
}  // namespace tarv::sim
