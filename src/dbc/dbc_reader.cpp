/*
 * Reads DBC text into a DbcDatabase and reports what it could not read as lines in a problem list.
 * ReadDbcFile loads the bytes up to a size cap, ParseDbc makes them UTF-8 with plain newlines, and
 * Parser pulls tokens from Tokenizer and hands each statement to the method for its keyword. A
 * method that meets something unexpected throws Expected; Run catches it, reports it and moves on
 * to the next statement. Comments, value tables and the like look up their message in an index, so
 * they take effect only after its BO_ and SG_ lines, while cycle times are kept aside and applied
 * at the end.
 */
#include "dbc/dbc_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tarv {
namespace {

// A number stays text here, as its reader decides what it is: NumberOf makes a double of it,
// WholeOf an unsigned whole number, and Message may take it for a name.
struct Token {
  enum class Kind : std::uint8_t { Word, Number, String, Punct, End };
  Kind kind = Kind::End;
  std::string text;  // a string's text without its quotes and escapes
  int line = 0;
  bool lineStart = false;  // the first token of its line
  bool indented = false;   // and not in its line's first column
};

// Holds only a view, so the text must outlive it. Once the input is used up, further calls go on
// returning End, which lets the parser's loops test for it without a separate flag.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  Token Next() {
    // The first token counts as starting a line though no newline precedes it. Later tokens do so
    // only when a newline lies between them and the token before.
    bool lineStart = at_ == 0 || startOfLine_;
    bool indented = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        lineStart = true;
        // Blanks ahead of a newline belong to an earlier line. Only those after the last newline
        // make the token indented, and the NS_ list ends at the first token that is not.
        indented = false;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        indented = true;
      } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;  // a comment to the line's end
        continue;
      } else {
        break;
      }
      ++at_;
    }
    startOfLine_ = false;
    Token t;
    t.line = line_;
    t.lineStart = lineStart;
    t.indented = lineStart && indented;
    if (at_ >= text_.size()) return t;
    const char c = text_[at_];
    // ASCII only, as the syntax is, and without the locale lookups of <cctype>.
    const auto isWord = [](char ch) {
      return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
             ch == '_';
    };
    const auto isDigit = [&](std::size_t i) {
      return i < text_.size() && ((text_[i] >= '0' && text_[i] <= '9') || text_[i] == '.');
    };
    if (c == '"') {
      t.kind = Token::Kind::String;
      ++at_;
      while (at_ < text_.size() && text_[at_] != '"') {
        // The backslash is dropped and the next character taken as it is, so \" gives a quote
        // without ending the string and \n gives the letter n.
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        // A string may run over several lines. Counting them here keeps later line numbers right,
        // while the token keeps the line its string began on.
        if (text_[at_] == '\n') ++line_;
        t.text += text_[at_++];
      }
      if (at_ >= text_.size()) {
        t.kind = Token::Kind::End;  // a string that never ends ends the file
        unterminated_ = true;
        return t;
      }
      ++at_;
    } else if ((c >= '0' && c <= '9') || ((c == '-' || c == '+' || c == '.') && isDigit(at_ + 1))) {
      // A sign begins a number only with a digit or dot right behind it: in "@1+ (0.5,-40)" the +
      // stays punctuation and -40 is one number.
      t.kind = Token::Kind::Number;
      const std::size_t begin = at_++;
      // Letters are taken too, which keeps "1e-5" whole and leaves a name like 3Phase in one
      // token. A sign inside is taken only after an e, so "1-3" splits into 1 and -3.
      while (at_ < text_.size() && (isWord(text_[at_]) || text_[at_] == '.' ||
                                    ((text_[at_] == '-' || text_[at_] == '+') &&
                                     (text_[at_ - 1] == 'e' || text_[at_ - 1] == 'E')))) {
        ++at_;
      }
      t.text = std::string(text_.substr(begin, at_ - begin));
    } else if (isWord(c)) {
      t.kind = Token::Kind::Word;
      const std::size_t begin = at_;
      while (at_ < text_.size() && isWord(text_[at_])) ++at_;
      t.text = std::string(text_.substr(begin, at_ - begin));
    } else {
      t.kind = Token::Kind::Punct;
      t.text = std::string(1, c);
      ++at_;
    }
    return t;
  }
  bool Unterminated() const { return unterminated_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  bool startOfLine_ = true;
  bool unterminated_ = false;
};

std::optional<double> NumberOf(const Token& t) {
  if (t.kind != Token::Kind::Number) return std::nullopt;
  double value = 0;
  // std::from_chars accepts a leading minus but no plus, so the plus is stepped over. The rest
  // must be used up: "1.5" reads, "3Phase" does not.
  const char* begin = t.text.data() + (t.text[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(begin, t.text.data() + t.text.size(), value);
  if (ec != std::errc() || end != t.text.data() + t.text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> WholeOf(const Token& t, std::uint64_t limit) {
  if (t.kind != Token::Kind::Number) return std::nullopt;
  std::uint64_t value = 0;
  // Reading into an unsigned type refuses a sign, so "-1" and "+1" give no value, and neither does
  // "8.0", whose tail is left over.
  const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
  if (ec != std::errc() || end != t.text.data() + t.text.size() || value > limit) {
    return std::nullopt;
  }
  return value;
}

// A statement that does not read: what was expected.
struct Expected {
  std::string what;
  int line = 0;  // 0: where the reading stopped
};

// The words that begin a statement of their own at the start of a line.
bool IsKeyword(std::string_view word) {
  // Statement does not consult this list. A word lacking here would still be handled at the start
  // of a statement, but it would not stop a node list or a skip after a missing ';', and its
  // statement would be swallowed there.
  static constexpr std::string_view kKeywords[] = {"VERSION",
                                                   "NS_",
                                                   "BS_",
                                                   "BU_",
                                                   "BO_",
                                                   "BO_TX_BU_",
                                                   "SG_",
                                                   "CM_",
                                                   "VAL_",
                                                   "VAL_TABLE_",
                                                   "BA_DEF_",
                                                   "BA_DEF_DEF_",
                                                   "BA_",
                                                   "BA_DEF_REL_",
                                                   "BA_DEF_DEF_REL_",
                                                   "BA_REL_",
                                                   "SIG_VALTYPE_",
                                                   "SG_MUL_VAL_",
                                                   "EV_",
                                                   "ENVVAR_DATA_",
                                                   "SIG_GROUP_",
                                                   "SGTYPE_",
                                                   "SGTYPE_VAL_",
                                                   "SIG_TYPE_REF_",
                                                   "BU_SG_REL_",
                                                   "BU_EV_REL_",
                                                   "BU_BO_REL_",
                                                   "CAT_DEF_",
                                                   "CAT_",
                                                   "FILTER",
                                                   "EV_DATA_",
                                                   "SIGTYPE_VALTYPE_"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
}

constexpr std::uint64_t kPlaceholderId = 0xC0000000u;  // VECTOR__INDEPENDENT_SIG_MSG's

// A recursive-descent reader with one token of lookahead: now_ is read but not yet taken, and each
// method starts on the first token it has to judge. The name and the problem list are held by
// reference and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, const std::string& name, std::vector<std::string>& problems)
      : tokens_(text), name_(name), problems_(problems) {
    Advance();
  }

  // Moves the database out at the end, so a Parser is good for one run.
  DbcDatabase Run() {
    while (now_.kind != Token::Kind::End) {
      // A copy, because Statement replaces now_ while Recover and the message still need the word
      // the statement began with.
      const Token keyword = now_;
      try {
        Statement();
      } catch (const Expected& e) {
        problems_.push_back(name_ + ":" + std::to_string(e.line != 0 ? e.line : now_.line) +
                            ": expected " + e.what + "; skipped " +
                            (keyword.kind == Token::Kind::Word
                                 ? "the " + keyword.text + " statement"
                                 : std::string("the line")));
        Recover(keyword);
      }
    }
    if (tokens_.Unterminated()) {
      problems_.push_back(name_ + ": a string is not closed; skipped the rest of the file");
    }
    // Done after the last statement, since a default or a message's own cycle time may stand
    // anywhere in the text.
    ApplyCycleTimes();
    for (const DbcMessage& m : db_.messages) WarnNeverOn(m);
    return std::move(db_);
  }

 private:
  using Kind = Token::Kind;

  void Advance() { now_ = tokens_.Next(); }
  Token Take() {
    Token t = now_;
    Advance();
    return t;
  }
  bool Is(const char* punct) const { return now_.kind == Kind::Punct && now_.text == punct; }
  // On a mismatch this and the readers below throw before they advance. now_ is then still the
  // token that did not fit: its line goes into the message, and Recover can stop at it when it
  // starts a line.
  void Expect(const char* punct) {
    if (!Is(punct)) throw Expected{std::string("\"") + punct + "\""};
    Advance();
  }
  std::string Word(const char* what) {
    if (now_.kind != Kind::Word) throw Expected{what};
    return Take().text;
  }
  std::string String(const char* what) {
    if (now_.kind != Kind::String) throw Expected{what};
    return Take().text;
  }
  double Number(const char* what) {
    const std::optional<double> v = NumberOf(now_);
    if (!v) throw Expected{what};
    Advance();
    return *v;
  }
  std::uint64_t Whole(const char* what, std::uint64_t limit) {
    const std::optional<std::uint64_t> v = WholeOf(now_, limit);
    if (!v) throw Expected{what};
    Advance();
    return *v;
  }
  // Whether the statement that ends with its line goes on.
  bool OnLine() const { return now_.kind != Kind::End && !now_.lineStart; }

  // After a statement that did not read: on to the next line's start for the statements that
  // end with their line, else past the ';' that ends it.
  void Recover(const Token& keyword) {
    // A bad SG_ line costs one signal: message_ still points at its message, so the next SG_ line
    // is added there. If the token that did not fit already starts a line, nothing more is
    // skipped.
    const bool lineBased = keyword.kind != Kind::Word || keyword.text == "BO_" ||
                           keyword.text == "SG_" || keyword.text == "BU_" ||
                           keyword.text == "VERSION" || keyword.text == "BS_";
    if (lineBased) {
      while (now_.kind != Kind::End && !now_.lineStart) Advance();
    } else {
      SkipPastSemicolon();
    }
  }
  // A line that starts with a keyword starts a statement, also when the one before lacks its
  // ';': that one ends there, and no statement after it is lost.
  bool AtNextStatement() const {
    // A keyword inside a comment's text does not count, as the whole string is a single String
    // token.
    return now_.kind == Kind::Word && now_.lineStart && IsKeyword(now_.text);
  }
  void SkipPastSemicolon() {
    while (now_.kind != Kind::End && !Is(";") && !AtNextStatement()) Advance();
    // Stopping at a keyword leaves that token untaken, so Run reads it as the next statement. The
    // end of the text is reported in the same way.
    if (Is(";")) {
      Advance();
    } else {
      MissingEnd();
    }
  }
  void EndStatement() {
    // A lacking ';' is only reported when a new statement or the end of the text follows. Any
    // other token means the statement holds something not understood, and the throw sends it to
    // Recover.
    if (Is(";")) {
      Advance();
    } else if (AtNextStatement() || now_.kind == Kind::End) {
      MissingEnd();
    } else {
      throw Expected{"\";\""};
    }
  }
  void Warn(int line, const std::string& what) {
    problems_.push_back(name_ + ":" + std::to_string(line) + ": " + what);
  }
  void MissingEnd() {
    // The line and keyword come from what Statement saved, since now_ is by this time at the
    // statement after.
    problems_.push_back(name_ + ":" + std::to_string(statementLine_) + ": the " + statement_ +
                        " statement does not end with \";\"; read it up to " +
                        (now_.kind == Kind::End ? std::string("the end of the file")
                                                : "line " + std::to_string(now_.line)));
  }

  void Statement() {
    if (now_.kind != Kind::Word) {
      // Saved before the advance, as the next token may be on a later line and the message would
      // point there.
      const int line = now_.line;
      Advance();  // past it, so that reading goes on
      throw Expected{"a keyword", line};
    }
    statementLine_ = now_.line;
    const std::string keyword = Take().text;
    statement_ = keyword;
    // SG_ lines belong to the BO_ before them, and any other keyword closes that message. A SG_
    // after a CM_ is therefore reported as lacking its BO_ and not added to an earlier message.
    if (keyword != "SG_") {
      message_ = nullptr;
      placeholder_ = false;
    }
    if (keyword == "VERSION") {
      db_.version = String("the version in quotes");
    } else if (keyword == "NS_") {
      // The list of new symbols: indented lines, up to the next statement in the first column.
      while (now_.kind != Kind::End && !(now_.lineStart && !now_.indented)) Advance();
    } else if (keyword == "BS_") {
      while (now_.kind != Kind::End && !now_.lineStart) Advance();  // bit timing: obsolete
    } else if (keyword == "BU_") {
      Expect(":");
      // The node names may go on over the lines after, up to the next statement.
      while (now_.kind == Kind::Word && !(now_.lineStart && IsKeyword(now_.text))) {
        db_.nodes.push_back(Take().text);
      }
    } else if (keyword == "BO_") {
      Message();
    } else if (keyword == "SG_") {
      Signal();
    } else if (keyword == "CM_") {
      Comment();
    } else if (keyword == "VAL_") {
      ValueTable();
    } else if (keyword == "SIG_VALTYPE_") {
      ValueType();
    } else if (keyword == "SG_MUL_VAL_") {
      MuxValues();
    } else if (keyword == "BA_DEF_DEF_") {
      const std::string attribute = String("the attribute's name in quotes");
      // A default that is not a number is not read and goes to the skip with the rest of the
      // statement.
      if (attribute == "GenMsgCycleTime" && now_.kind == Kind::Number) {
        defaultCycleTime_ = Number("a number");
      }
      SkipPastSemicolon();
    } else if (keyword == "BA_") {
      Attribute();
    } else {
      SkipPastSemicolon();  // BA_DEF_, VAL_TABLE_, BO_TX_BU_, SIG_GROUP_, EV_ and the rest
    }
  }

  // Signals a frame can never switch on are told, not left out without a word.
  void WarnNeverOn(const DbcMessage& m) {
    const std::vector<int> switches = MuxSwitches(m);
    std::string names;
    bool classic = false;
    for (std::size_t i = 0; i < switches.size(); ++i) {
      if (switches[i] != kNeverOn) continue;
      names += (names.empty() ? "" : ", ") + m.signalList[i].name;
      // A signal with no named switch relies on the message's own multiplexor. Only if such a
      // signal is among the dead ones, and no signal is marked M, does the shorter wording name
      // the cause.
      classic = classic || m.signalList[i].muxSwitch.empty();
    }
    if (names.empty()) return;
    const bool noMultiplexor =
        classic && std::none_of(m.signalList.begin(), m.signalList.end(),
                                [](const DbcSignal& x) { return x.multiplexor; });
    problems_.push_back(name_ + ": message " + m.name +
                        (noMultiplexor ? " has multiplexed signals but no multiplexor"
                                       : " has signals whose multiplexor switch is not one of its "
                                         "signals, or switches itself") +
                        "; never decoded: " + names);
  }

  void Message() {
    const int line = now_.line;
    const std::uint64_t raw = Whole("the message's identifier", 0xFFFFFFFF);
    DbcMessage m;
    // Bit 31 is the extended flag and the low 29 bits the identifier: raw 0x98FF1234 is extended
    // 0x18FF1234. Bits 29 and 30 are cut off here and judged further down from raw.
    m.extended = (raw & 0x80000000u) != 0;
    m.id = static_cast<std::uint32_t>(raw & 0x1FFFFFFF);
    // A name that starts with a digit reads as a number; other tools keep such a message.
    if (now_.kind == Kind::Number && std::any_of(now_.text.begin(), now_.text.end(), [](char c) {
          return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
        })) {
      Warn(line, "the message name " + now_.text + " starts with a digit; kept");
      m.name = Take().text;
    } else {
      // A number without a letter or underscore also comes here and throws, as it is no name.
      m.name = Word("the message's name");
    }
    Expect(":");
    // 64 bytes is the longest payload of a CAN FD frame.
    m.length = static_cast<std::uint32_t>(Whole("the message's length", 64));
    // The sender may be lacking. Without the test for the line, the SG_ that starts the next one
    // would be taken for it.
    if (OnLine()) m.sender = Word("the sender's name");
    // The placeholder message some tools keep signals in that no frame carries: its
    // identifier is no CAN frame's, and it is left out without a word.
    if (raw == kPlaceholderId) {
      placeholder_ = true;
      return;
    }
    // Set ahead of the checks so that it holds on both ways out, the throws and the return for a
    // duplicate. Signal then passes over the SG_ lines, and one bad message gives one problem
    // instead of one for each signal.
    placeholder_ = true;  // a message left out takes its signals with it
    // The placeholder's 0xC0000000 has bit 30 set and would be refused here, so its own test has
    // to come first.
    if ((raw & 0x60000000u) != 0) {
      throw Expected{"an identifier of 29 bits, with bit 31 set for an extended one", line};
    }
    if (!m.extended && m.id > 0x7FF) {
      throw Expected{"a standard identifier up to 2047, or bit 31 set for an extended one", line};
    }
    if (const auto seen = index_.find(Key(m.extended, m.id)); seen != index_.end()) {
      // The first keeps its signals and value tables; a second would hide them.
      Warn(line, "message " + m.name + " has the identifier of message " +
                     db_.messages[seen->second].name + "; skipped it and its signals");
      return;
    }
    placeholder_ = false;
    db_.messages.push_back(std::move(m));
    // The pointer holds while SG_ lines follow: the vector grows only in this method, and
    // Statement resets message_ before the next BO_ gets here.
    message_ = &db_.messages.back();
    index_[Key(message_->extended, message_->id)] = db_.messages.size() - 1;
  }

  void Signal() {
    if (placeholder_) {  // its signals go with it
      while (now_.kind != Kind::End && !now_.lineStart) Advance();
      return;
    }
    if (message_ == nullptr) throw Expected{"a BO_ statement before the signal"};
    DbcSignal s;
    s.name = Word("the signal's name");
    if (now_.kind == Kind::Word) {  // M, mN or mNM
      const std::string mux = now_.text;
      Advance();
      if (mux.size() == 1 && mux[0] == 'M') {
        s.multiplexor = true;
      } else if (mux.size() >= 2 && mux[0] == 'm') {
        std::string digits = mux.substr(1);
        if (digits.back() == 'M') digits.pop_back();
        std::uint32_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
          throw Expected{"M or mN after the signal's name"};
        }
        s.multiplexed = n;
      } else {
        throw Expected{"M or mN after the signal's name"};
      }
    }
    Expect(":");
    // A message of 2 bytes still accepts signals anywhere in the 8 bytes of a classic frame, while
    // one of 64 bytes accepts start bits up to 511.
    const std::uint32_t bytes = std::max<std::uint32_t>(8, message_->length);
    s.startBit = static_cast<std::uint32_t>(Whole("the start bit", bytes * 8 - 1));
    Expect("|");
    s.size = static_cast<std::uint32_t>(Whole("the size in bits", 64));
    Expect("@");
    const std::uint64_t order = Whole("the byte order, 0 or 1", 1);
    s.intel = order == 1;
    if (!Is("+") && !Is("-")) throw Expected{"+ or -"};
    s.isSigned = now_.text == "-";
    Advance();
    // Tested once the byte order is known, as the same start bit and size can fit in one order and
    // not in the other.
    if (s.size == 0 || !Fits(s, bytes)) {
      throw Expected{bytes == 8 ? "a signal of 1 to 64 bits within 8 bytes"
                                : "a signal of 1 to 64 bits within the message's bytes"};
    }
    Expect("(");
    s.factor = Number("the factor");
    Expect(",");
    s.offset = Number("the offset");
    Expect(")");
    Expect("[");
    s.minimum = Number("the minimum");
    Expect("|");
    s.maximum = Number("the maximum");
    Expect("]");
    s.unit = String("the unit in quotes");
    // The end of the line ends the list, not a ';'. The comma is optional, so names parted by
    // blanks alone read as well.
    while (OnLine()) {
      s.receivers.push_back(Word("a receiver's name"));
      if (Is(",")) Advance();
    }
    // Added only when its whole line has read, so a line that throws leaves no half-filled signal
    // behind.
    message_->signalList.push_back(std::move(s));
  }

  static bool Fits(const DbcSignal& s, std::uint32_t bytes) {
    if (s.intel) return s.startBit + s.size <= bytes * 8;
    // Motorola: from the start bit (its most significant) down through the bytes that follow;
    // counted from the first byte's most significant bit, its last bit must be in the data.
    const std::uint32_t first = s.startBit / 8 * 8 + (7 - s.startBit % 8);
    // With 8 bytes, start bit 7 and size 16 give first 0 and fit. Start bit 56, the lowest bit of
    // the last byte, gives first 63 and leaves room for a single bit.
    return first + s.size <= bytes * 8;
  }

  // Null means that either the message or the signal is unknown; ValueTable asks FindMessage to
  // tell the two apart. The pointer is for use at once, since a later signal or message may move
  // what it points to.
  DbcSignal* FindSignal(std::uint64_t raw, const std::string& name) {
    const auto it = index_.find(Key((raw & 0x80000000u) != 0, raw & 0x1FFFFFFF));
    if (it == index_.end()) return nullptr;
    for (DbcSignal& s : db_.messages[it->second].signalList) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
  DbcMessage* FindMessage(std::uint64_t raw) {
    const auto it = index_.find(Key((raw & 0x80000000u) != 0, raw & 0x1FFFFFFF));
    return it == index_.end() ? nullptr : &db_.messages[it->second];
  }
  // The flag goes above the identifier's 29 bits because the same number can name a standard and
  // an extended message: 0x123 gives the keys 0x123 and 0x100000123.
  static std::uint64_t Key(bool extended, std::uint64_t id) {
    return (std::uint64_t{extended} << 32) | id;
  }

  void Comment() {
    if (now_.kind == Kind::String) {
      Advance();  // the database's own comment
    } else {
      const std::string kind = Word("BU_, BO_, SG_, EV_ or a comment in quotes");
      if (kind == "BO_") {
        const std::uint64_t raw = Whole("the message's identifier", 0xFFFFFFFF);
        const std::string text = String("the comment in quotes");
        // A comment for a message or signal that was left out is dropped without a problem.
        if (DbcMessage* m = FindMessage(raw)) m->comment = text;
      } else if (kind == "SG_") {
        const std::uint64_t raw = Whole("the message's identifier", 0xFFFFFFFF);
        const std::string signal = Word("the signal's name");
        const std::string text = String("the comment in quotes");
        if (DbcSignal* s = FindSignal(raw, signal)) s->comment = text;
      } else {
        SkipPastSemicolon();  // nodes' and environment variables' comments
        // The ';' is already taken, so falling through to EndStatement would ask for a second one.
        return;
      }
    }
    EndStatement();
  }

  void ValueTable() {
    if (now_.kind != Kind::Number) {  // an environment variable's values
      SkipPastSemicolon();
      return;
    }
    const std::uint64_t raw = Whole("the message's identifier", 0xFFFFFFFF);
    const std::string signal = Word("the signal's name");
    std::map<std::int64_t, std::string> values;
    while (now_.kind == Kind::Number) {
      const double v = Number("a value");
      // Keeps llround within its range: 9.2e18 lies just under the 9.223e18 of the largest signed
      // 64-bit value.
      if (std::fabs(v) > 9.2e18) throw Expected{"a value that fits 64 bits"};
      // A raw value listed twice keeps the later text.
      values[std::llround(v)] = String("the value's text in quotes");
    }
    EndStatement();
    // Assigned only after the statement's end has read, so a table that breaks off leaves the
    // signal as it was. A complete table replaces an earlier one.
    if (DbcSignal* s = FindSignal(raw, signal)) {
      // If the lookup fails, the two warnings below tell an unknown message from an unknown
      // signal. Tables of the placeholder message get neither, as that message was left out
      // without a word.
      s->values = std::move(values);
    } else if (raw != kPlaceholderId && FindMessage(raw) == nullptr) {
      Warn(statementLine_, "value table for signal " + signal + " of message " +
                               std::to_string(raw) + ", which the file does not describe");
    } else if (raw != kPlaceholderId) {
      Warn(statementLine_, "value table for signal " + signal + ", which message " +
                               std::to_string(raw) + " does not have");
    }
  }

  // "1-3", also written "1 - 3": a range of a multiplexor switch's raw values.
  std::pair<std::uint64_t, std::uint64_t> MuxRange() {
    constexpr const char* kRange = "a range of values, as 1-3";
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    const std::uint64_t low = Whole(kRange, kMax);
    std::uint64_t high = 0;
    if (Is("-")) {
      Advance();
      high = Whole(kRange, kMax);
    } else if (now_.kind == Kind::Number && now_.text.starts_with('-')) {
      Token rest = now_;  // "1-3" reads as the numbers 1 and -3
      // The sign has to go because WholeOf refuses one; what remains of "-3" is read as the upper
      // end 3.
      rest.text.erase(0, 1);
      const std::optional<std::uint64_t> v = WholeOf(rest, kMax);
      if (!v) throw Expected{kRange};
      high = *v;
      Advance();
    } else {
      throw Expected{kRange};
    }
    // Both ends belong to the range, so "5-5" is allowed and stands for the one value 5.
    if (high < low) throw Expected{"a range whose first value is not above its last"};
    return {low, high};
  }

  void MuxValues() {
    const std::uint64_t raw = Whole("the message's identifier", 0xFFFFFFFF);
    const std::string signal = Word("the signal's name");
    const std::string muxSwitch = Word("the multiplexor switch's name");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges{MuxRange()};
    while (Is(",")) {
      Advance();
      ranges.push_back(MuxRange());
    }
    EndStatement();
    DbcSignal* s = FindSignal(raw, signal);
    if (s == nullptr) {
      if (raw != kPlaceholderId) {
        Warn(statementLine_, "multiplexor values for signal " + signal + " of message " +
                                 std::to_string(raw) + ", which the file does not describe");
      }
      return;
    }
    // Several statements may add ranges to one signal as long as they name the same switch. For
    // another switch the first one stays, since a signal holds a single switch name for its
    // ranges.
    if (!s->muxSwitch.empty() && s->muxSwitch != muxSwitch) {
      Warn(statementLine_, "signal " + signal + " is switched by " + s->muxSwitch +
                               " already; skipped its values of " + muxSwitch);
      return;
    }
    s->muxSwitch = muxSwitch;
    s->muxRanges.insert(s->muxRanges.end(), ranges.begin(), ranges.end());
  }

  void ValueType() {
    const std::uint64_t raw = Whole("the message's identifier", 0xFFFFFFFF);
    const std::string signal = Word("the signal's name");
    Expect(":");
    const std::uint64_t type = Whole("0, 1 (float) or 2 (double)", 2);
    EndStatement();
    DbcSignal* s = FindSignal(raw, signal);
    if (s == nullptr) return;
    // Type 0 asks for the signal's own size and so passes whatever that is. Type 1 on a 16-bit
    // signal needs 32, is reported, and leaves the value type unchanged.
    const std::uint32_t needed = type == 1 ? 32 : type == 2 ? 64 : s->size;
    if (s->size != needed) {
      problems_.push_back(name_ + ": signal " + s->name + " is " + std::to_string(s->size) +
                          " bits, not the " + std::to_string(needed) +
                          " of its SIG_VALTYPE_; it stays an integer");
      return;
    }
    s->valueType = type == 1   ? DbcSignal::ValueType::Float
                   : type == 2 ? DbcSignal::ValueType::Double
                               : DbcSignal::ValueType::Integer;
  }

  void Attribute() {
    const std::string attribute = String("the attribute's name in quotes");
    // Only the form that names a message is read. The attribute on anything else, and other
    // attributes, go to the skip.
    if (attribute == "GenMsgCycleTime" && now_.kind == Kind::Word && now_.text == "BO_") {
      Advance();
      const std::uint64_t raw = Whole("the message's identifier", 0xFFFFFFFF);
      const double ms = Number("the cycle time");
      EndStatement();
      // Kept by key and not looked up yet, so the message may be described further down. A second
      // value for the same message replaces the first.
      cycleTimes_[Key((raw & 0x80000000u) != 0, raw & 0x1FFFFFFF)] = ms;
      return;
    }
    SkipPastSemicolon();
  }

  void ApplyCycleTimes() {
    for (DbcMessage& m : db_.messages) {
      const auto it = cycleTimes_.find(Key(m.extended, m.id));
      if (it != cycleTimes_.end()) {
        // A message's own value wins over the default even when it is 0: with a default of 100, a
        // message set to 0 ends up with no cycle time, and one without a value gets 100.
        m.cycleTimeMs = it->second;
      } else if (defaultCycleTime_ && *defaultCycleTime_ > 0) {
        m.cycleTimeMs = defaultCycleTime_;
      }
      if (m.cycleTimeMs && *m.cycleTimeMs <= 0) m.cycleTimeMs.reset();  // 0: not cyclic
    }
  }

  Tokenizer tokens_;
  const std::string& name_;
  std::vector<std::string>& problems_;
  // The token read ahead but not yet taken.
  Token now_;
  DbcDatabase db_;
  // Where SG_ lines go; null outside a message and after a BO_ that was left out.
  DbcMessage* message_ = nullptr;
  int statementLine_ = 0;
  std::string statement_;     // the keyword of the statement being read
  bool placeholder_ = false;  // the SG_ lines after a BO_ that no frame carries
  // Positions in db_.messages by Key. Pointers would not do, as the vector moves its messages when
  // it grows.
  std::unordered_map<std::uint64_t, std::size_t> index_;
  std::unordered_map<std::uint64_t, double> cycleTimes_;
  std::optional<double> defaultCycleTime_;
};

// Decides whether ParseDbc converts the text. A lone byte 0xB0, the degree sign in Windows-1252,
// cannot begin a UTF-8 character, so a text holding it is refused. An empty text is valid.
bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Eight ASCII bytes at a time: nearly all of a DBC file.
    if (std::uint64_t word = 0; i + 8 <= text.size()) {
      // memcpy because text + i need not be aligned for a 64-bit read. Byte order does not matter,
      // as the mask tests the top bit of every byte alike.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    // Zero stands for a byte that cannot begin a character. The length test keeps the loop below
    // from reading past a character cut off by the end of the text.
    if (n == 0 || i + n > text.size()) return false;
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    std::uint32_t code = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      code = (code << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 would decode to 0, below the 0x80 that two bytes must reach, and are refused
    // as overlong.
    if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Windows-1252 (Latin-1 with printable characters at 0x80 to 0x9F), as UTF-8.
std::string FromWindows1252(std::string_view text) {
  static constexpr std::uint16_t k80[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string utf8;
  utf8.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Outside 0x80 to 0x9F a byte is its own code point. The table's entries are 16 bits wide, so
    // three UTF-8 bytes are enough for any code here. 0xB0 takes the two-byte branch and becomes
    // C2 B0.
    const std::uint32_t code = c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : c;
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (code >> 12));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

// The text with its lines ended by '\n' alone, whichever ends an editor wrote (CR LF, or CR as
// old Mac editors do), and without a UTF-8 byte order mark in front.
std::string WithNewlines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      // The CR of a CR LF pair adds nothing, as the LF is copied in the next round: "a\r\nb\rc"
      // becomes "a\nb\nc".
      lines += '\n';
    }
  }
  return lines;
}

}  // namespace

DbcDatabase ParseDbc(std::string_view text, const std::string& name,
                     std::vector<std::string>& problems) {
  // Names, units and texts go on as UTF-8: a file that is not UTF-8 was written in the
  // Windows code page that DBC editors use.
  std::string converted;
  if (!ValidUtf8(text)) {
    converted = FromWindows1252(text);
    // From here on text points into converted, which is why that string is declared outside the
    // branch.
    text = converted;
  }
  // A named string, since the parser reads through a view of it until Run returns.
  const std::string lines = WithNewlines(text);
  return Parser(lines, name, problems).Run();
}

// Early failures leave database untouched, but once the parser has run it is replaced, even when
// the result is false. New problems are added behind those already in the list.
bool ReadDbcFile(const std::string& path, DbcDatabase& database, std::vector<std::string>& problems,
                 std::string& error) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    // Checked before the append, so text does not grow past kMaxDbcBytes even for a source whose
    // size is not known beforehand.
    if (text.size() + n > kMaxDbcBytes) {
      error = "it is larger than 64 MiB";
      return false;
    }
    text.append(buffer, n);
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
  // and without it a text cut short would be parsed as if complete.
  if (std::ferror(file.get())) {
    error = std::strerror(errno);
    return false;
  }
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole path
  // as the name.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t before = problems.size();
  database = ParseDbc(text, name, problems);
  // Only problems added by this call count, hence the size taken before. A text without messages
  // that raised no problem, such as an empty one, still succeeds with an empty database.
  if (database.messages.empty() && problems.size() > before) {
    error = "no message could be read";
    return false;
  }
  return true;
}

}  // namespace tarv
