/*
 * Reads one JSON document into a Value tree by recursive descent over a string_view, with one
 * cursor `pos_` shared by every method. Each value records the offset of its first byte, and
 * arrays and objects also record the offset of their closing bracket. Every fault throws a
 * SyntaxError carrying a byte offset, which position_suffix later turns into a line and column.
 * Strings are checked as UTF-8, raw control bytes are refused, and surrogate escapes must pair.
 * Nesting is counted per array or object against kMaxDepth, and duplicate keys are refused within
 * each object.
 */
#include "json_reader.hpp"

#include <set>

#include "ostrel/update/utf8.hpp"

namespace ostrel::update::json {
namespace {

// Holds only a view of the text, so the text must outlive the parser; parse() keeps both within
// one call.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Value document() {
    skip_ws();
    Value v = value(0);
    skip_ws();
    // Without this check, "1 2" or "{} x" would be accepted with the remaining input silently
    // ignored.
    if (pos_ != s_.size()) fail("trailing characters");
    return v;
  }

 private:
  [[noreturn]] void fail(std::string msg) const { throw SyntaxError{std::move(msg), pos_}; }
  // Used where the fault begins before the cursor, such as a bad escape or a duplicate key, so the
  // position points at its start.
  [[noreturn]] void fail_at(std::string msg, std::size_t at) const { throw SyntaxError{std::move(msg), at}; }

  bool at_end() const { return pos_ >= s_.size(); }
  // Has no bounds check; every caller tests at_end() first.
  char peek() const { return s_[pos_]; }

  // Skips only the four JSON white-space bytes, not wider Unicode white space.
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  void literal(std::string_view word) {
    for (const char c : word) {
      if (at_end()) fail("EOF while parsing a value");
      // "nul" at end of input gives the EOF message, while "nulx" fails at the 'x' with "expected
      // ident".
      if (peek() != c) fail("expected ident");
      ++pos_;
    }
  }

  Value value(int depth) {
    if (at_end()) fail("EOF while parsing a value");
    Value v;
    // Recorded before dispatch, so wrong-type and range errors in the decoder point at the value's
    // first byte.
    v.offset = pos_;
    switch (peek()) {
      case 'n': literal("null"); v.type = Value::Type::Null; return v;
      case 't': literal("true"); v.type = Value::Type::Bool; v.boolean = true; return v;
      case 'f': literal("false"); v.type = Value::Type::Bool; v.boolean = false; return v;
      case '"': v.type = Value::Type::String; v.text = string(); return v;
      // The top-level array gets depth 1, so 128 nested brackets are accepted and the 129th is
      // refused.
      case '[': return array(depth + 1, std::move(v));
      case '{': return object(depth + 1, std::move(v));
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          v.type = Value::Type::Number;
          v.text = number();
          return v;
        }
        fail("expected value");
    }
  }

  // Only checks the JSON number grammar and returns the literal as written, with no conversion, so
  // "1.50" and "1e2" stay text. Example: "-012" fails at the '1', and "1." at end of input gives
  // the EOF message.
  std::string number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ - from;
    };
    if (peek() == '-') ++pos_;
    if (at_end()) fail("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      // A leading zero may not be followed by another digit, so "0" and "0.5" are accepted and
      // "01" is refused.
      if (!at_end() && peek() >= '0' && peek() <= '9') fail("invalid number");
    } else if (digits() == 0) {
      fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (digits() == 0) fail(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) fail(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  // Reads exactly four hex digits, in either case, and advances past them.
  unsigned hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else fail("invalid escape");
      v = v << 4 | d;
      ++pos_;
    }
    return v;
  }

  // Only receives code points up to 0x10FFFF that are not surrogates, because string() refuses
  // lone surrogates and combines pairs before calling this.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The string starting at the opening quote, unescaped.
  std::string string() {
    ++pos_;  // opening quote
    std::string out;
    // Plain bytes are validated as whole runs, so a multi-byte sequence is checked intact; a
    // backslash is ASCII and cannot split a valid sequence.
    std::size_t run = pos_;  // start of the current run of plain bytes
    auto flush = [&] {
      const std::string_view raw = s_.substr(run, pos_ - run);
      if (!utf8::is_valid(raw)) fail_at("invalid UTF-8 in string", run);
      out.append(raw);
    };
    for (;;) {
      if (at_end()) fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        flush();
        ++pos_;
        return out;
      }
      // Bytes from 0x80 upward pass here and are validated later, when their run is flushed.
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      flush();
      ++pos_;
      if (at_end()) fail("EOF while parsing a string");
      const char e = peek();
      ++pos_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // Points at the backslash of the escape.
          const std::size_t esc = pos_ - 2;
          unsigned cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at("lone trailing surrogate in hex escape", esc);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") fail_at("lone leading surrogate in hex escape", esc);
            pos_ += 2;
            const unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail_at("lone leading surrogate in hex escape", esc);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          // Steps back so the error points at the unknown escape letter, not past it.
          --pos_;
          fail("invalid escape");
      }
      // The next plain run starts after the escape just decoded.
      run = pos_;
    }
  }

  Value array(int depth, Value v) {
    if (depth > kMaxDepth) fail("recursion limit exceeded");
    v.type = Value::Type::Array;
    ++pos_;
    skip_ws();
    // "[]" is accepted here, whereas a ']' met after a comma inside the loop is refused as a
    // trailing comma.
    if (!at_end() && peek() == ']') {
      v.end_offset = pos_++;
      return v;
    }
    for (;;) {
      skip_ws();
      if (!at_end() && peek() == ']') fail("trailing comma");
      v.items.push_back(value(depth));
      skip_ws();
      if (at_end()) fail("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        v.end_offset = pos_++;
        return v;
      }
      fail("expected `,` or `]`");
    }
  }

  Value object(int depth, Value v) {
    if (depth > kMaxDepth) fail("recursion limit exceeded");
    v.type = Value::Type::Object;
    // Holds one set per object, so the same key may appear in different objects; the lookup uses a
    // transparent comparator.
    std::set<std::string, std::less<>> seen;
    ++pos_;
    skip_ws();
    if (!at_end() && peek() == '}') {
      v.end_offset = pos_++;
      return v;
    }
    for (;;) {
      skip_ws();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() == '}') fail("trailing comma");
      if (peek() != '"') fail("key must be a string");
      Member m;
      m.key_offset = pos_;
      m.key = string();
      // Reported at the duplicate key's opening quote, not at the cursor after it.
      if (!seen.insert(m.key).second) fail_at("duplicate field `" + m.key + "`", m.key_offset);
      skip_ws();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() != ':') fail("expected `:`");
      ++pos_;
      skip_ws();
      m.value = value(depth);
      v.members.push_back(std::move(m));
      skip_ws();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        v.end_offset = pos_++;
        return v;
      }
      fail("expected `,` or `}`");
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Value parse(std::string_view text) { return Parser(text).document(); }

std::string position_suffix(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;  // continuation bytes belong to the character before them
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace ostrel::update::json
