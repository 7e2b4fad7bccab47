/*
 * Renders OstrelError values as user-facing text and as debug text, and builds the Version, Replay
 * and errno errors that carry more than a detail string. Both renderings look up per-kind tables
 * by the Kind's declaration number, so table order must follow the enum. Version and Replay skip
 * the prefix table and format their numeric fields instead.
 */
#include "ostrel/common/error.hpp"

#include <array>
#include <cstring>

namespace ostrel {
namespace {

// Indexed by the Kind's number through kind_name(), which feeds debug_string(), so entries must
// stay in Kind order.
constexpr std::array<std::string_view, 9> kKindNames = {
    "Crypto", "Handshake", "Authentication", "Downgrade", "Version",
    "Replay", "Tunnel",    "Serialization",  "Io",
};
// The detail is appended right after the prefix, e.g. Tunnel with "packet too short" gives "tunnel
// error: packet too short".
constexpr std::array<std::string_view, 9> kDisplayPrefixes = {
    "cryptographic operation failed: ",
    "handshake failed: ",
    "authentication failed: ",
    "protocol downgrade detected: ",
    "",  // Version: rendered from its numbers
    "",  // Replay: rendered from its counter
    "tunnel error: ",
    "serialization error: ",
    "io error: ",
};
// Ties the table length to Io's number, so the check holds only while Io is the last Kind.
static_assert(kKindNames.size() == static_cast<std::size_t>(OstrelError::Kind::Io) + 1);
static_assert(kDisplayPrefixes.size() == kKindNames.size());

// Quotes a detail the way a debug rendering shows strings: "..." with \" \\ and control
// characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Any other byte, including other control characters, is copied as it is.
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view kind_name(OstrelError::Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

OstrelError OstrelError::version(std::uint16_t got, std::uint16_t expected) {
  // Built with the detail-less constructor, so detail() is empty for this kind.
  OstrelError e(Kind::Version);
  e.got_ = got;
  e.expected_ = expected;
  return e;
}

OstrelError OstrelError::replay(std::uint64_t counter) {
  OstrelError e(Kind::Replay);
  e.counter_ = counter;
  return e;
}

OstrelError OstrelError::io_from_errno(int err) {
  // strerror_r (GNU form) may return a static string instead of filling the buffer.
  char buf[256];
  // The message is read through the returned pointer, which may or may not point into buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return io(std::string(msg) + " (os error " + std::to_string(err) + ")");
}

std::string OstrelError::to_string() const {
  switch (kind_) {
    case Kind::Version:
      return "unsupported protocol version: got " + std::to_string(got_) + ", expected " +
             std::to_string(expected_);
    case Kind::Replay:
      return "replay detected (counter " + std::to_string(counter_) + ")";
    default:
      // Version and Replay never reach here, which is why their table prefixes are empty.
      return std::string(kDisplayPrefixes[static_cast<std::size_t>(kind_)]) + detail_;
  }
}

std::string OstrelError::debug_string() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case Kind::Version:
      return name + " { got: " + std::to_string(got_) + ", expected: " + std::to_string(expected_) + " }";
    case Kind::Replay:
      return name + "(" + std::to_string(counter_) + ")";
    default:
      // For example, a detail of say "hi" followed by a newline renders as Crypto("say \"hi\"\n"),
      // with the quotes and newline escaped.
      return name + "(" + quoted(detail_) + ")";
  }
}

}  // namespace ostrel
