/*
 * Reads and writes CAN logs in the ASC text format. The reader goes line by line: header lines set
 * the start time, the number base and whether times are relative, which governs the frame lines
 * after them, and lines of other kinds are counted as skipped. The writer takes its start time
 * from the first frame, so the header is only written then, and Close adds the end line. Dates
 * pass through AscDate and ParseAscDate, both in local time.
 */
#include "formats/asc.h"

#include <cctype>
#include <charconv>
#include <ctime>

#include "files/capture_file.h"
#include "formats/log_format.h"
#include "formats/output_file.h"
#include "formats/text_fields.h"

namespace tarv {
namespace {

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kNsPerMs = 1'000'000;

// Rounds towards minus infinity, where plain division rounds towards zero: FloorDiv(-1, 1000) is
// -1, not 0. This keeps times before 1970 in the right millisecond. `b` must be positive.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && a < 0); }

// Only the line is lowered, so `word` must be given in lower case.
bool StartsWithWord(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != word[i]) return false;
  }
  return true;
}

// The whole text must be the number. `value` may change even on failure: "12a" in base 10 stores
// 12 and returns false.
template <typename T>
bool Number(std::string_view text, int base, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "12.345678" as nanoseconds (at most 9 fraction digits kept); a minus sign before all of it
// ("-1.500000" is a second and a half before the start).
bool Seconds(std::string_view text, std::int64_t& ns) {
  if (text.starts_with('-')) {
    // A second sign is refused here, so the call to itself goes one level deep at most.
    if (text.size() < 2 || text[1] == '-' || text[1] == '+' || !Seconds(text.substr(1), ns)) {
      return false;
    }
    ns = -ns;
    return true;
  }
  if (text.starts_with('+')) return false;
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::int64_t seconds = 0;
  // Digits are required before the dot, so ".5" is no time. The limit of 11 digits keeps the
  // seconds well inside 64 bits; SecondsNs then decides whether the nanoseconds fit.
  if (whole.size() > 11 || !Number(whole, 10, seconds)) return false;
  std::int64_t fraction = 0, scale = kLogNsPerSecond;
  if (dot != std::string_view::npos) {
    for (const char c : text.substr(dot + 1)) {
      if (c < '0' || c > '9') return false;
      // Each digit is worth a tenth of the one before: in "12.5" the 5 adds 500,000,000 ns. Digits
      // after the ninth are still checked but add nothing.
      if (scale > 1) fraction += (c - '0') * (scale /= 10);
    }
  }
  const std::optional<std::int64_t> sum = SecondsNs(seconds, fraction);
  ns = sum.value_or(0);
  return sum.has_value();
}

class AscReader final : public LogReader {
 public:
  AscReader(std::FILE* file, std::size_t readBytes) : lines_(readBytes) { lines_.Attach(file); }

  bool Next(FrameRecord& frame) override {
    std::string_view line;
    while (lines_.NextLine(line)) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const char* kind = Take(line, frame);
      if (kind == nullptr) {
        ++counts_.frames;
        return true;
      }
      // Header and blank lines give "" and are not counted as skipped.
      if (*kind != '\0') ++counts_.skipped[kind];
    }
    if (lines_.Failed()) error_ = lines_.Error();
    return false;
  }

 private:
  // Nothing when the line was a frame; "" for a header line; else the kind of line skipped.
  const char* Take(std::string_view line, FrameRecord& frame) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) return "";
    if (line.starts_with("//")) return "comments";
    if (StartsWithWord(line, "date ")) {
      // A date that can't be read leaves the earlier start time in force.
      if (const auto date = ParseAscDate(line.substr(5))) startNs_ = *date;
      return "";
    }
    if (StartsWithWord(line, "base ")) {
      std::string_view rest = line.substr(5);
      decimal_ = NextField(rest) == "dec";
      NextField(rest);  // "timestamps"
      relative_ = NextField(rest) == "relative";
      return "";
    }
    if (StartsWithWord(line, "internal events") || StartsWithWord(line, "no internal events") ||
        StartsWithWord(line, "end triggerblock")) {
      return "";
    }
    if (StartsWithWord(line, "begin triggerblock")) {
      // Replaces the start time of the "date" line, so later frames count from the trigger block.
      if (const auto date = ParseAscDate(line.substr(18))) startNs_ = *date;
      return "";
    }
    std::string_view rest = line;
    std::int64_t time = 0;
    // From here on a line must begin with a time; the fields after it decide its kind.
    if (!Seconds(NextField(rest), time)) return "other lines";
    const std::string_view channel = NextField(rest);
    if (channel == "CANFD") {
      // TIME CANFD CHANNEL DIR ID ... or TIME CANFD CHANNEL DIR ErrorFrame ...
      NextField(rest);
      NextField(rest);
      return NextField(rest) == "ErrorFrame" ? "error frames" : "CAN FD frames";
    }
    if (channel.starts_with("Statistic")) return "statistics";
    unsigned channelNumber = 0;
    if (!Number(channel, 10, channelNumber)) return "events";
    std::string_view id = NextField(rest);
    if (id == "ErrorFrame") return "error frames";
    if (id.starts_with("Statistic")) return "statistics";
    const std::string_view direction = NextField(rest);
    if (direction != "Rx" && direction != "Tx") return "events";
    const bool extended = !id.empty() && (id.back() == 'x' || id.back() == 'X');
    if (extended) id.remove_suffix(1);
    // The header's base holds for the identifier, the length and the data bytes alike: "100" is
    // 256 in a hex log and 100 in a decimal one.
    const int base = decimal_ ? 10 : 16;
    // Filled apart from the caller's `frame`, which stays untouched when the line turns out to be
    // malformed.
    FrameRecord f;
    f.direction = direction == "Tx" ? Direction::Send : Direction::Receive;
    f.frame.extended = extended;
    if (!Number(id, base, f.frame.id) || f.frame.id > (extended ? 0x1FFFFFFFu : 0x7FFu)) {
      return "malformed frame lines";
    }
    const std::string_view type = NextField(rest);
    unsigned length = 0;
    const std::string_view dlc = NextField(rest);
    if (type == "r") {
      f.frame.remote = true;
      // Number may have stored a leading part before it failed, so the length is set back to 0.
      if (!dlc.empty() && !Number(dlc, base, length)) length = 0;  // "r" alone, then other fields
    } else if (type != "d" || !Number(dlc, base, length)) {
      return "malformed frame lines";
    }
    // The length field is a 4-bit code, so 9 to 15 are accepted too; ShownBytes gives the number
    // of data bytes to read.
    if (length > 15) return "malformed frame lines";
    f.frame.length = static_cast<std::uint8_t>(length);
    if (!f.frame.remote) {
      for (std::uint8_t b = 0; b < f.frame.ShownBytes(); ++b) {
        unsigned byte = 0;
        if (!Number(NextField(rest), base, byte) || byte > 0xFF) return "malformed frame lines";
        f.frame.data[b] = static_cast<std::uint8_t>(byte);
      }
    }
    // Relative times add up: 0.5 and then 0.25 puts the second frame 0.75 s after the start.
    // Absolute times are used as they are.
    const std::optional<std::int64_t> since = relative_ ? AddNs(previousNs_, time) : time;
    const std::optional<std::int64_t> at = since ? AddNs(startNs_, *since) : std::nullopt;
    if (!at) return "lines with a time out of range";
    // Stored only once both sums fit, so a line refused for its time does not shift the relative
    // times after it.
    previousNs_ = *since;
    f.timeNs = *at;
    frame = f;
    if (channelNumber != lastChannel_) {  // a set insert for every frame would cost
      counts_.channels.insert(channelNumber);
      lastChannel_ = channelNumber;
    }
    return nullptr;
  }

  CaptureFileReader lines_;
  // previousNs_ is the last accepted frame's time since startNs_, not a time of day.
  std::int64_t startNs_ = 0, previousNs_ = 0;
  bool decimal_ = false, relative_ = false;
  unsigned lastChannel_ = ~0u;
};

class AscWriter final : public LogWriter {
 public:
  explicit AscWriter(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}

  void Write(const FrameRecord& f) override {
    if (!started_) Start(f.timeNs);
    // TIME 1  ID[x] (padded to 15) Rx|Tx d|r DLC BYTES
    char line[96];
    // Times are written as offsets from the header's start, which the header declares as absolute
    // timestamps.
    char* out = PutSecondsMicros(line, NsBetween(startNs_, f.timeNs));
    out = std::copy_n(" 1  ", 4, out);
    char* id = out;
    out = PutHex(out, f.frame.id, 1);
    if (f.frame.extended) *out++ = 'x';
    while (out < id + 15) *out++ = ' ';
    out = std::copy_n(f.direction == Direction::Send ? " Tx   " : " Rx   ", 6, out);
    *out++ = f.frame.remote ? 'r' : 'd';
    *out++ = ' ';
    *out++ = kUpperHexDigits[f.frame.length & 0xF];
    if (!f.frame.remote) {
      for (std::uint8_t b = 0; b < f.frame.ShownBytes(); ++b) {
        *out++ = ' ';
        *out++ = kUpperHexDigits[f.frame.data[b] >> 4];
        *out++ = kUpperHexDigits[f.frame.data[b] & 0xF];
      }
    }
    *out++ = '\n';
    file_->Write({line, static_cast<std::size_t>(out - line)});
  }

  FileResult Close() override {
    // A log without frames still gets its header, dated with the current time.
    if (!started_) Start(static_cast<std::int64_t>(std::time(nullptr)) * kLogNsPerSecond);
    file_->Write("End TriggerBlock\n");
    return file_->Close();
  }

 private:
  void Start(std::int64_t firstNs) {
    started_ = true;
    // The date text holds only milliseconds, so the start is cut to one and the rest goes into the
    // offsets. A first frame at 1.2345 s gives the start 1.234 and the offset 0.000500.
    startNs_ = FloorDiv(firstNs, kNsPerMs) * kNsPerMs;
    const std::string date = AscDate(startNs_);
    file_->Write("date " + date + "\nbase hex  timestamps absolute\ninternal events logged\n" +
                 "Begin Triggerblock " + date + "\n");
  }

  std::unique_ptr<OutputFile> file_;
  bool started_ = false;
  std::int64_t startNs_ = 0;
};

}  // namespace

std::string AscDate(std::int64_t timeNs) {
  const std::int64_t ms = FloorDiv(timeNs, kNsPerMs);
  const std::time_t seconds = static_cast<std::time_t>(FloorDiv(ms, 1000));
  std::tm t{};
  localtime_r(&seconds, &t);
  // Hours 0 and 12 are both written as 12, told apart by am and pm; 13 becomes 1 pm.
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char text[64];
  // The milliseconds stay within 0 to 999 even before 1970: -1 ms is second -1 and 999 ms.
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d.%03d %s %d", kWeekdays[t.tm_wday],
                kMonths[t.tm_mon], t.tm_mday, hour12, t.tm_min, t.tm_sec,
                static_cast<int>(ms - FloorDiv(ms, 1000) * 1000), t.tm_hour < 12 ? "am" : "pm",
                t.tm_year + 1900);
  return text;
}

std::optional<std::int64_t> ParseAscDate(std::string_view text) {
  std::string_view rest = text;
  NextField(rest);  // the weekday, which the date names anyway
  const std::string_view month = NextField(rest), day = NextField(rest), clock = NextField(rest);
  std::string_view half = NextField(rest), year = NextField(rest);
  // With one field fewer, the year has landed in `half` and `year` is empty; the swap puts it
  // right.
  if (year.empty()) std::swap(half, year);  // a 24-hour clock: no am or pm
  std::tm t{};
  // Marks the month as not found, since 0 is January.
  t.tm_mon = -1;
  for (int m = 0; m < 12; ++m) {
    std::string lower(kMonths[m]);
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    if (month.size() == 3 && StartsWithWord(month, lower)) t.tm_mon = m;
  }
  int hour = 0, minute = 0, second = 0, ms = 0, years = 0;
  const std::size_t c1 = clock.find(':'), c2 = clock.find(':', c1 + 1), dot = clock.find('.');
  // Both colons are tested before the text is cut at them. The seconds end at the dot, or at the
  // end of the clock when there is none.
  if (t.tm_mon < 0 || !Number(day, 10, t.tm_mday) || !Number(year, 10, years) ||
      c1 == std::string_view::npos || c2 == std::string_view::npos ||
      !Number(clock.substr(0, c1), 10, hour) ||
      !Number(clock.substr(c1 + 1, c2 - c1 - 1), 10, minute) ||
      !Number(clock.substr(c2 + 1, dot == std::string_view::npos ? dot : dot - c2 - 1), 10,
              second)) {
    return std::nullopt;
  }
  if (dot != std::string_view::npos) {
    std::string_view fraction = clock.substr(dot + 1, 3);
    if (!Number(fraction, 10, ms)) return std::nullopt;
    // Scales a short fraction to milliseconds: ".5" becomes 500. Longer ones were cut, so ".1234"
    // gives 123.
    for (std::size_t i = fraction.size(); i < 3; ++i) ms *= 10;
  }
  // The remainder handles 12: 12 pm stays 12, 12 am becomes 0 and 1 pm becomes 13.
  if (half == "pm" || half == "PM") hour = hour % 12 + 12;
  if (half == "am" || half == "AM") hour %= 12;
  // Second 60 is let through for leap seconds; mktime carries it into the next minute.
  if (hour > 23 || minute > 59 || second > 60 || t.tm_mday < 1 || t.tm_mday > 31 || years < 1970 ||
      years > 2200) {
    return std::nullopt;
  }
  t.tm_year = years - 1900;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Lets mktime work out whether daylight saving time applied on that date, which the text does
  // not say.
  t.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&t);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * kLogNsPerSecond + ms * kNsPerMs;
}

std::unique_ptr<LogReader> MakeAscReader(std::FILE* file, std::size_t readBytes) {
  return std::make_unique<AscReader>(file, readBytes);
}

std::unique_ptr<LogWriter> MakeAscWriter(std::unique_ptr<OutputFile> file) {
  return std::make_unique<AscWriter>(std::move(file));
}

}  // namespace tarv
