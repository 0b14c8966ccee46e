// Diagnostic sessions and J1939 transfers read by Tarv and by Wireshark's dissectors (tshark:
// iso15765, uds, obd-ii, j1939) from the same PCAP-NG export: the same messages, payloads,
// services, negative response codes, OBD-II values and parameter groups. Skipped when tshark is
// missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "process.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;

const std::string kCli = TARV_CLI_PATH;
const std::string kTshark = "/usr/bin/tshark";

// Lower-case and without separators, two digits a byte. Frame turns the digits to upper case for
// the candump log.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (const std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

// Keeps empty columns, so that a field can be found by its index. getline alone drops an empty
// last field: "a;b;" would give two fields, and the check after the loop adds the third. An empty
// line gives no fields at all, hence the callers' checks on size.
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) out.push_back(field);
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// Random traffic: UDS sessions on the 11-bit pairs and on 29-bit fixed addressing, answers of
// 1 to 300 bytes (flow control between), negative answers, OBD-II requests to all, J1939 groups
// and BAM transfers.
class Traffic {
 public:
  std::string log;

  // Builds the whole log at once. Each round writes one complete exchange and then one single
  // J1939 frame, so exchanges never overlap and a reader needs to follow only one transfer at a
  // time. Two of the five cases are 11-bit sessions. A fixed seed lets a failure be repeated with
  // the same build.
  explicit Traffic(unsigned seed) : rng_(seed) {
    for (int k = 0; k < 150; ++k) {
      switch (rng_() % 5) {
        case 0:
        case 1: Session(false); break;
        case 2: Session(true); break;
        case 3: Obd(); break;
        default: Bam(); break;
      }
      Frame(0x0CF00400 | (rng_() % 4), true, Random(8));  // EEC1 from a few sources
    }
  }

 private:
  std::vector<std::uint8_t> Random(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng_());
    return v;
  }
  void Frame(std::uint32_t id, bool extended, const std::vector<std::uint8_t>& data) {
    // Each frame comes 1000 to 5999 µs after the one before, so the log is in strict time order.
    timeUs_ += 1000 + rng_() % 5000;
    char head[64];
    // The number of digits tells the kind of identifier in a candump log: three for standard,
    // eight for extended. 0x7E3 becomes "7E3" and 0x0CF00401 becomes "0CF00401", whose leading
    // zero must stay.
    std::snprintf(head, sizeof head, "(%llu.%06llu) can0 %0*X#",
                  static_cast<unsigned long long>(timeUs_ / 1000000),
                  static_cast<unsigned long long>(timeUs_ % 1000000), extended ? 8 : 3, id);
    std::string hex = Hex(data);
    for (char& c : hex) c = static_cast<char>(std::toupper(c));
    log += head + hex + "\n";
  }
  // ISO-TP with padding to 8 bytes.
  void Message(std::uint32_t id, bool extended, std::uint32_t flowId,
               const std::vector<std::uint8_t>& p) {
    const auto padded = [](std::vector<std::uint8_t> f) {
      f.resize(8, 0xAA);
      return f;
    };
    // A single frame: the first byte is the length alone, which leaves room for seven bytes of
    // payload. No flow control is sent on this path, so flowId is not used.
    if (p.size() <= 7) {
      std::vector<std::uint8_t> f{static_cast<std::uint8_t>(p.size())};
      f.insert(f.end(), p.begin(), p.end());
      return Frame(id, extended, padded(f));
    }
    // A first frame has a 12-bit length, its upper four bits beside the frame type. For 302 bytes
    // (0x12E) the two bytes are 0x11 0x2E; six bytes of payload follow, so the frame is full and
    // needs no padding.
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(0x10 | (p.size() >> 8)),
                                static_cast<std::uint8_t>(p.size())};
    f.insert(f.end(), p.begin(), p.begin() + 6);
    Frame(id, extended, f);
    // The receiver's flow control, on the opposite identifier. Block size 0 and separation time 0
    // let all the rest follow, so one such frame is enough for a message of any length.
    Frame(flowId, extended, padded({0x30, 0, 0}));
    std::uint8_t sn = 1;
    // The sequence number starts at 1, since the first frame counts as 0, and goes from 15 back to
    // 0. A message of 302 bytes has 296 left after the first frame and takes 43 consecutive
    // frames, so it wraps more than once.
    for (std::size_t at = 6; at < p.size(); at += 7, sn = (sn + 1) & 0xF) {
      std::vector<std::uint8_t> c{static_cast<std::uint8_t>(0x20 | sn)};
      c.insert(c.end(), p.begin() + static_cast<std::ptrdiff_t>(at),
               p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), at + 7)));
      Frame(id, extended, padded(c));
    }
  }
  // One request and one answer with one of eight ECUs. ECU 3 uses 0x7E3 and 0x7EB, or with fixed
  // addressing 0x18DA13F1 and 0x18DAF113. Identifiers outside these ranges would also have to be
  // added to isoTpIds, or tshark would not read them as ISO-TP.
  void Session(bool fixed) {
    const std::uint32_t ecu = rng_() % 8;
    const std::uint32_t request = fixed ? 0x18DA10F1 | ecu << 8 : 0x7E0 + ecu;
    const std::uint32_t response = fixed ? 0x18DAF110 | ecu : 0x7E8 + ecu;
    static constexpr std::uint8_t kServices[] = {0x10, 0x22, 0x2E, 0x31, 0x27, 0x3E, 0x19};
    const std::uint8_t service = kServices[rng_() % std::size(kServices)];
    std::vector<std::uint8_t> ask{service, static_cast<std::uint8_t>(rng_()),
                                  static_cast<std::uint8_t>(rng_())};
    // Makes this request 4 to 43 bytes long, so that requests too are split over several frames,
    // not only answers.
    if (service == 0x2E) {
      const auto more = Random(1 + rng_() % 40);
      ask.insert(ask.end(), more.begin(), more.end());
    }
    Message(request, fixed, response, ask);
    // About one request in four is refused: 0x7F, the service asked for and a code from 0x10 to
    // 0x3F.
    if (rng_() % 4 == 0) {
      Message(response, fixed, request,
              {0x7F, service, static_cast<std::uint8_t>(0x10 + rng_() % 0x30)});
      return;
    }
    // A positive answer is the service plus 0x40 and the request's two bytes again, then 0 to 299
    // random bytes: both single frames and long transfers occur.
    std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(service + 0x40), ask[1], ask[2]};
    const auto more = Random(rng_() % 300);
    answer.insert(answer.end(), more.begin(), more.end());
    Message(response, fixed, request, answer);
  }
  // A question to all ECUs for one of the PIDs both readers know, and one ECU's answer.
  void Obd() {
    static constexpr std::uint8_t kPids[] = {0x04, 0x05, 0x0C, 0x0D};
    const std::uint8_t pid = kPids[rng_() % std::size(kPids)];
    // The flow identifier can be 0 here because two bytes fit a single frame.
    Message(0x7DF, false, 0, {0x01, pid});
    std::vector<std::uint8_t> answer{0x41, pid, static_cast<std::uint8_t>(rng_())};
    // Engine speed is a value of two bytes; the other three PIDs have one.
    if (pid == 0x0C) answer.push_back(static_cast<std::uint8_t>(rng_()));
    Message(0x7E8 + rng_() % 8, false, 0x7DF, answer);
  }
  void Bam() {
    const std::uint32_t source = rng_() % 0xF0;
    // 9 to 108 bytes: a transfer is for what does not fit one frame of eight.
    const std::size_t size = 9 + rng_() % 100;
    // Rounds up to whole packets of seven bytes: 9 bytes take 2 packets, 108 take 16.
    const std::uint8_t packets = static_cast<std::uint8_t>((size + 6) / 7);
    const std::uint32_t pgn = 0xFECA;
    // The announcement to all (destination 0xFF). Size and group number go low byte first: 0xFECA
    // is sent as CA FE 00.
    Frame(0x18ECFF00 | source, true,
          {0x20, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), packets,
           0xFF, static_cast<std::uint8_t>(pgn), static_cast<std::uint8_t>(pgn >> 8), 0});
    const auto payload = Random(size);
    for (std::uint8_t n = 1; n <= packets; ++n) {
      std::vector<std::uint8_t> f{n};
      // Packet n holds bytes 7(n-1) to 7n-1 of the payload, after its own number. The last one is
      // filled up with 0xFF: of 9 bytes, packet 2 carries two and five fillers.
      for (std::size_t k = (n - 1u) * 7u; k < n * 7u; ++k)
        f.push_back(k < size ? payload[k] : 0xFF);
      Frame(0x18EBFF00 | source, true, f);
    }
  }

  std::mt19937 rng_;
  std::uint64_t timeUs_ = 1797300000ull * 1000000;
};

// Every test writes the traffic and its capture file anew, then asks both readers about that same
// capture. Both list messages in capture order, so the tests compare by position.
class ProtocolsInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kTshark)) GTEST_SKIP() << "tshark is not installed";
    dir = test::FreshTestDir();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // converter opens it.
    std::ofstream(Path("traffic.log")) << Traffic(20261218).log;
    int status = 0;
    Run({kCli, "convert", Path("traffic.log"), Path("traffic.pcapng")}, status);
    ASSERT_EQ(status, 0) << test::FileText(Path("stderr.txt"));
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when dir is still empty. After a failure the
    // folder stays, with the log, the capture and the last program's stderr.
    if (!HasFailure() && !dir.empty()) fs::remove_all(dir);
  }
  std::string Path(const std::string& name) { return (dir / name).string(); }
  // Returns the output as lines, up to the first empty one: ReadLine gives an empty string for a
  // blank line and for the end alike. Programs run here must therefore print no blank lines. Each
  // run overwrites stderr.txt, so report it before the next run.
  std::vector<std::string> Run(const std::vector<std::string>& argv, int& status) {
    test::Process p(argv, Path("stderr.txt"));
    std::vector<std::string> out;
    for (std::string line; !(line = p.ReadLine()).empty();) out.push_back(line);
    status = p.Wait();
    return out;
  }
  // Our CSV lines of one protocol, as fields, header left out.
  std::vector<std::vector<std::string>> Ours(const std::string& protocol) {
    int status = 0;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line :
         Run({kCli, "transactions", Path("traffic.pcapng"), "--protocol", protocol}, status)) {
      if (line.starts_with("time_s")) continue;
      // The text may hold quoted commas; the fields around it do not.
      std::vector<std::string> f = Split(line, ',');
      // The first eight columns are counted from the front and the last two from the back, which
      // steps over the text however many commas it holds. In the resulting row the length is at 8
      // and the data at 9.
      std::vector<std::string> row(f.begin(), f.begin() + 8);
      row.push_back(f[f.size() - 2]);
      row.push_back(f.back());
      rows.push_back(row);  // time,direction,protocol,can_id,source,target,kind,service,len,data
    }
    EXPECT_EQ(status, 0) << test::FileText(Path("stderr.txt"));
    return rows;
  }
  // One row for each frame tshark prints, with empty strings for fields the frame lacks. The
  // separator is a semicolon because tshark joins repeated values of one field with commas. Ask
  // for at least two fields: a row with one empty field would be a blank line and end Run early.
  std::vector<std::vector<std::string>> Tshark(std::vector<std::string> options,
                                               const std::vector<std::string>& fields) {
    std::vector<std::string> argv = {kTshark,  "-r", Path("traffic.pcapng"), "-T",
                                     "fields", "-E", "separator=;"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const std::string& f : fields) {
      argv.push_back("-e");
      argv.push_back(f);
    }
    int status = 0;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Run(argv, status)) rows.push_back(Split(line, ';'));
    EXPECT_EQ(status, 0) << test::FileText(Path("stderr.txt"));
    return rows;
  }
  // Tells tshark which identifiers carry ISO-TP; these are the ones Session and Obd use.
  const std::vector<std::string> isoTpIds = {
      "-o",
      "iso15765.can.ids:0x7df,0x7e0,0x7e1,0x7e2,0x7e3,0x7e4,0x7e5,0x7e6,0x7e7,0x7e8,0x7e9,"
      "0x7ea,0x7eb,0x7ec,0x7ed,0x7ee,0x7ef",
      "-o", "iso15765.can.extended_ids:" + [] {
        std::string ids;
        for (int ecu = 0; ecu < 8; ++ecu) {
          char b[40];
          // The ECU number is printed in decimal as one hexadecimal digit, which holds for numbers
          // below 10. ECU 3 gives 0x18da13f1,0x18daf113.
          std::snprintf(b, sizeof b, "%s0x18da1%df1,0x18daf11%d", ecu ? "," : "", ecu, ecu);
          ids += b;
        }
        return ids;
      }()};
  fs::path dir;
};

TEST_F(ProtocolsInterop, IsoTpPayloadsAndUdsServicesAsWiresharkReadsThem) {
  // Messages end on a single frame or on the consecutive frame that completes them.
  std::vector<std::string> theirs;
  for (const auto& r :
       Tshark(isoTpIds, {"iso15765.message_type", "iso15765.reassembled.length", "data.data"})) {
    // Drops first frames, flow control and the consecutive frames before the last, which have
    // neither type 0x00 nor a reassembled length.
    if (r.size() == 3 && (r[0] == "0x00" || !r[1].empty())) theirs.push_back(r[2]);
  }
  std::vector<std::string> ours;
  for (const auto& r : Ours("isotp")) {
    EXPECT_NE(r[6], "error") << r[9];
    ours.push_back(r[9]);
    for (char& c : ours.back()) c = static_cast<char>(std::tolower(c));
  }
  // Two empty lists would be equal too, so a minimum is asked for. About 120 of the 150 rounds are
  // ISO-TP exchanges of two messages, some 240 in all.
  EXPECT_GT(ours.size(), 200u);
  EXPECT_EQ(ours, theirs);

  std::vector<std::string> udsTheirs, udsOurs;
  std::vector<std::string> options = isoTpIds;
  options.insert(options.end(), {"-d", "iso15765.subdissector,uds"});
  for (const auto& r : Tshark(options, {"uds.sid", "uds.reply", "uds.err.sid", "uds.err.code"})) {
    if (r.empty() || r[0].empty()) continue;
    // tshark reads OBD-II's services as UDS too; Tarv tells them apart.
    if (std::stoul(r[0], nullptr, 16) <= 0x0A) continue;
    udsTheirs.push_back(r.size() == 4 && !r[3].empty() ? "negative " + r[2] + " " + r[3]
                                                       : r[0] + " " + r[1]);
  }
  for (const auto& r : Ours("uds")) {
    const unsigned service = static_cast<unsigned>(std::stoul(r[7], nullptr, 16));
    char text[40];
    if (r[6] == "negative") {
      // The data is 7F, the service and the code: 7F2231 gives "negative 0x22 0x31".
      std::snprintf(text, sizeof text, "negative 0x%s 0x%s", r[9].substr(2, 2).c_str(),
                    r[9].substr(4, 2).c_str());
      for (char& c : text) c = static_cast<char>(std::tolower(c));
    } else {
      // tshark gives the request's service with a reply flag, Tarv the service byte as sent. A
      // response 0x62 becomes "0x22 0x01", its request "0x22 0x00".
      std::snprintf(text, sizeof text, "0x%02x 0x%02x",
                    r[6] == "response" ? service - 0x40 : service, r[6] == "response" ? 1u : 0u);
    }
    udsOurs.push_back(text);
  }
  EXPECT_GT(udsOurs.size(), 150u);
  EXPECT_EQ(udsOurs, udsTheirs);
}

TEST_F(ProtocolsInterop, ObdValuesAsWiresharkReadsThem) {
  // tshark's reading of each answer: the PID and its value in the PID's unit.
  std::vector<std::string> options = isoTpIds;
  options.insert(options.end(), {"-d", "iso15765.subdissector,obd-ii"});
  std::vector<std::pair<unsigned, double>> theirs;
  for (const auto& r :
       Tshark(options, {"obd-ii.mode01_pid", "obd-ii.mode01_engine_load",
                        "obd-ii.mode01_engine_coolant_temp", "obd-ii.mode01_engine_rpm",
                        "obd-ii.mode01_vehicle_speed"})) {
    if (r.size() < 5 || r[0].empty()) continue;
    // A request names its PID but has no value, so it adds nothing; an answer fills the one column
    // of its PID.
    for (std::size_t k = 1; k < 5; ++k) {
      if (!r[k].empty()) theirs.emplace_back(std::stoul(r[0], nullptr, 16), std::stod(r[k]));
    }
  }
  // Ours: each answer's PID (from its bytes) and the number its text gives.
  std::vector<std::pair<unsigned, double>> ours;
  int status = 0;
  for (const std::string& line :
       Run({kCli, "transactions", Path("traffic.pcapng"), "--protocol", "obd"}, status)) {
    if (line.find(",response,") == std::string::npos) continue;
    // ...,response,41,"Engine speed 1726.25 rpm, 5 ms after the request",4,410C1AF9
    const std::string data = line.substr(line.rfind(',') + 1);
    const std::string text = line.substr(line.find(",41,") + 4);
    // Takes the first number in the text, so the label before it must hold no digit or hyphen. In
    // the example above, 0C is PID 12 and 1AF9 is 6905, a quarter of which is 1726.25.
    ours.emplace_back(static_cast<unsigned>(std::stoul(data.substr(2, 2), nullptr, 16)),
                      std::stod(text.substr(text.find_first_of("-0123456789"))));
  }
  EXPECT_EQ(status, 0);
  // Must stop the test here when the counts differ, as the loop below indexes both lists.
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_GT(ours.size(), 20u);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].first, theirs[i].first) << i;
    // Allows for rounding to two decimals: a load byte of 1 is 100/255 %, which may be given as
    // 0.39 or as 0.392157.
    EXPECT_NEAR(ours[i].second, theirs[i].second, 0.005) << i << " PID " << ours[i].first;
  }
}

TEST_F(ProtocolsInterop, J1939GroupsAndBamTransfersAsWiresharkReadsThem) {
  // tshark names each frame's group; it does not put transfers together, so the packets it
  // shows are joined here.
  std::vector<std::string> theirs;
  std::string transfer;
  std::size_t size = 0;
  for (const auto& r : Tshark({"-d", "can.subdissector,j1939"},
                              {"can.flags.xtd", "can.id", "j1939.pgn", "j1939.src_addr",
                               "j1939.dst_addr", "j1939.data"})) {
    if (r.size() < 6 || r[0] != "1") continue;
    const unsigned long id = std::stoul(r[1]);
    // The fixed-addressing sessions have extended identifiers as well and would pass for J1939
    // groups. Our list leaves them out by the same test.
    if (((id >> 16) & 0xFF) == 0xDA) continue;  // ISO-TP's
    const std::string& pgn = r[2];
    const std::string& data = r[5];
    char line[160];
    if (pgn == "60416") {
      // The size, low byte first, from the second and third bytes of the announcement: "2064000f"
      // gives 0x64, 100 bytes.
      size = std::stoul(data.substr(2, 2), nullptr, 16) | std::stoul(data.substr(4, 2), nullptr, 16)
                                                              << 8;
      transfer.clear();
      continue;
    }
    if (pgn == "60160") {
      // Leaves out the packet's number, its first two digits.
      transfer += data.substr(2);
      // Sizes are in bytes and the text has two digits a byte. A transfer of 9 bytes is complete
      // after packet 2 with 28 digits, of which the first 18 are kept and the filler dropped.
      if (transfer.size() >= 2 * size) {
        // The packets themselves are listed under group 60160, so the group announced (0xFECA,
        // 65226) is written here.
        std::snprintf(line, sizeof line, "65226 %s %s", r[3].c_str(),
                      transfer.substr(0, 2 * size).c_str());
        theirs.push_back(line);
      }
      continue;
    }
    // tshark gives no destination for some groups; 255, the address of all, stands in for it, as
    // our target column does.
    std::snprintf(line, sizeof line, "%s %s %s %s", pgn.c_str(), r[3].c_str(),
                  r[4].empty() ? "255" : r[4].c_str(), data.c_str());
    theirs.push_back(line);
  }
  std::vector<std::string> ours;
  for (const auto& r : Ours("j1939")) {
    if (((std::stoul(r[3], nullptr, 16) >> 16) & 0xFF) == 0xDA) continue;
    std::string data = r[9];
    for (char& c : data) c = static_cast<char>(std::tolower(c));
    char line[160];
    const unsigned long pgn = std::stoul(r[7], nullptr, 16);
    if (pgn == 65226) {
      // Our columns are hexadecimal and tshark's decimal, so they are converted. A transfer's line
      // has no destination, just as in the joined lines above.
      std::snprintf(line, sizeof line, "65226 %lu %s", std::stoul(r[4], nullptr, 16), data.c_str());
    } else {
      std::snprintf(line, sizeof line, "%lu %lu %lu %s", pgn, std::stoul(r[4], nullptr, 16),
                    std::stoul(r[5], nullptr, 16), data.c_str());
    }
    ours.push_back(line);
  }
  // Each of the 150 rounds adds one single frame, and about 30 add a transfer.
  EXPECT_GT(ours.size(), 150u);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace tarv
