#pragma once
// The binary encoding shared by the handshake messages and the session configuration:
// fixed-width little-endian integers, byte strings and texts with an 8-byte little-endian
// length, sequences with an 8-byte little-endian count, fixed arrays as their bytes, no tags
// and no padding. Readers check every length against the bytes that are actually there
// before allocating, so a forged length costs nothing.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/common/error.hpp"

namespace ostrel::codec {

inline constexpr std::size_t kLengthPrefixLen = 8;

// The decoder's descriptions that reach users inside a Serialization error.
inline constexpr std::string_view kUnexpectedEof = "io error: unexpected end of file";
// A text whose declared length runs past the input: the reader's I/O error carries no message.
inline constexpr std::string_view kTextPastEnd = "io error: ";

// Writes into one buffer sized by the caller up front; the size must be exact (asserted in
// finish()), which keeps every encoder honest about its size computation.
class Writer {
 public:
  explicit Writer(std::size_t exact_size) { out_.reserve(exact_size); expected_ = exact_size; }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u64(std::uint64_t v);
  void fixed(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  // Length-prefixed byte string (also used for UTF-8 texts).
  void bytes(std::span<const std::uint8_t> bytes);
  void text(std::string_view text);

  [[nodiscard]] std::vector<std::uint8_t> finish() &&;

 private:
  std::vector<std::uint8_t> out_;
  std::size_t expected_ = 0;
};

// Reads fields in order from a borrowed input. Bytes after the last field read are left alone.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : in_(input) {}

  [[nodiscard]] Result<std::uint8_t> u8();
  [[nodiscard]] Result<std::uint16_t> u16();
  [[nodiscard]] Result<std::uint64_t> u64();
  [[nodiscard]] Result<std::array<std::uint8_t, 32>> fixed32();
  // Length-prefixed byte string; a length past the end is "unexpected end of file".
  [[nodiscard]] Result<std::vector<std::uint8_t>> bytes();
  // Length-prefixed UTF-8 text; a length past the end is the bare "io error: ", bad UTF-8 is
  // "string is not valid utf8: " and the position of the fault.
  [[nodiscard]] Result<std::string> text();
  // A count of texts; the result vector reserves at most 1 MiB worth of elements ahead of the
  // data, so a forged count fails on the first missing element without a large allocation.
  [[nodiscard]] Result<std::vector<std::string>> text_sequence();

  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return in_.size() - pos_; }

 private:
  [[nodiscard]] bool take(std::size_t n, std::span<const std::uint8_t>& out);
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

// Empty when `bytes` is valid UTF-8; otherwise the description of the first fault:
// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I" (indexes count bytes of `bytes` from 0).
[[nodiscard]] std::string utf8_fault(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::codec
