/*
 * Validates, repairs, trims and quotes UTF-8 text. Every public function except json_quoted walks
 * the string with decode_at. decode_at reads one well-formed code point, or reports how many
 * ill-formed bytes to skip as one unit. is_valid stops at the first fault, lossy swaps each fault
 * for U+FFFD, trim counts faulty bytes as content, and quoted escapes them byte by byte.
 * json_quoted works on raw bytes without decoding.
 */
#include "ostrel/update/utf8.hpp"

#include <cstdio>

namespace ostrel::update::utf8 {
namespace {

// One step of decoding at `pos`: the code point and its length, or cp = -1 with `len` the
// length of the maximal ill-formed subpart (at least 1).
struct Step {
  std::int32_t cp;
  std::size_t len;
};

// Requires pos < s.size(). Example "\xE2\x82x": E2 needs three bytes and 82 passes, but 'x' fails
// at i = 2. The call returns {-1, 2}, and the caller resumes at 'x'.
Step decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  std::int32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    // A second byte below A0 after E0, or below 90 after F0, would make an overlong form, so lo is
    // raised for those lead bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {-1, 1};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (pos + i >= s.size()) return {-1, i};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    // The failing byte is left out of len, so the next step decodes it afresh; "\xED\xA0\x80" thus
    // yields three one-byte faults.
    if (b < l || b > h) return {-1, i};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need};
}

bool is_white_space(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

void append_hex(std::string& out, unsigned value, int min_digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", min_digits, value);
  out += buf;
}

}  // namespace

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Step st = decode_at(text, pos);
    if (st.cp < 0) return false;
    pos += st.len;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Step st = decode_at(text, pos);
    if (st.cp < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(pos, st.len));
    }
    pos += st.len;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  // begin stays at text.size() until a non-white-space character is seen, and end marks just past
  // the latest one. Ill-formed bytes have cp -1, so they count as content.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Step st = decode_at(text, pos);
    if (!is_white_space(st.cp)) {
      if (begin == text.size()) begin = pos;
      end = pos + st.len;
    }
    pos += st.len;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const Step st = decode_at(text, pos);
    if (st.cp < 0) {
      for (std::size_t i = 0; i < st.len; ++i) {
        out += "\\x";
        append_hex(out, static_cast<unsigned char>(text[pos + i]), 2);
      }
    } else if (st.cp == '"' || st.cp == '\\') {
      out += '\\';
      out += static_cast<char>(st.cp);
    } else if (st.cp == '\t') {
      out += "\\t";
    } else if (st.cp == '\r') {
      out += "\\r";
    } else if (st.cp == '\n') {
      out += "\\n";
    } else if (st.cp == 0) {
      out += "\\0";
    } else if (st.cp < 0x20 || (st.cp >= 0x7F && st.cp <= 0x9F)) {
      out += "\\u{";
      append_hex(out, static_cast<unsigned>(st.cp), 1);
      out += '}';
    } else {
      out.append(text.substr(pos, st.len));
    }
    pos += st.len;
  }
  out += '"';
  return out;
}

std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  // Works per byte without decoding, so bytes from 0x80 up, well-formed or not, are copied
  // unchanged.
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (b < 0x20) {
          out += "\\u";
          append_hex(out, b, 4);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace ostrel::update::utf8
