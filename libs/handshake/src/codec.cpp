#include "ostrel/handshake/codec.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace ostrel::codec {
namespace {

OstrelError eof() { return OstrelError::serialization(std::string(kUnexpectedEof)); }

// Bytes a UTF-8 sequence takes, judged by its lead byte; 0 for a byte that cannot lead.
int sequence_width(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte narrows for some lead bytes: it excludes overlong
// forms (E0, F0), UTF-16 surrogates (ED) and code points above U+10FFFF (F4).
bool second_byte_ok(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

}  // namespace

void Writer::u16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v));
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Writer::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::bytes(std::span<const std::uint8_t> b) {
  u64(b.size());
  fixed(b);
}

void Writer::text(std::string_view t) {
  bytes({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
}

std::vector<std::uint8_t> Writer::finish() && {
  assert(out_.size() == expected_ && "encoder size computation disagrees with what it wrote");
  return std::move(out_);
}

bool Reader::take(std::size_t n, std::span<const std::uint8_t>& out) {
  if (n > remaining()) return false;
  out = in_.subspan(pos_, n);
  pos_ += n;
  return true;
}

Result<std::uint8_t> Reader::u8() {
  std::span<const std::uint8_t> b;
  if (!take(1, b)) return eof();
  return b[0];
}

Result<std::uint16_t> Reader::u16() {
  std::span<const std::uint8_t> b;
  if (!take(2, b)) return eof();
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

Result<std::uint64_t> Reader::u64() {
  std::span<const std::uint8_t> b;
  if (!take(8, b)) return eof();
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  return v;
}

Result<std::array<std::uint8_t, 32>> Reader::fixed32() {
  std::span<const std::uint8_t> b;
  if (!take(32, b)) return eof();
  std::array<std::uint8_t, 32> out;
  std::memcpy(out.data(), b.data(), 32);
  return out;
}

Result<std::vector<std::uint8_t>> Reader::bytes() {
  auto len = u64();
  if (!len) return std::move(len).error();
  std::span<const std::uint8_t> b;
  // The length is checked against the input before anything is allocated.
  if (!take(*len, b)) return eof();
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

Result<std::string> Reader::text() {
  auto len = u64();
  if (!len) return std::move(len).error();
  std::span<const std::uint8_t> b;
  if (!take(*len, b)) return OstrelError::serialization(std::string(kTextPastEnd));
  if (std::string fault = utf8_fault(b); !fault.empty()) {
    return OstrelError::serialization("string is not valid utf8: " + fault);
  }
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

Result<std::vector<std::string>> Reader::text_sequence() {
  auto count = u64();
  if (!count) return std::move(count).error();
  // Every element takes at least its 8-byte length, which bounds what the input can hold;
  // and never more than 1 MiB of elements is reserved ahead of the data.
  constexpr std::uint64_t kMaxReserveBytes = 1u << 20;
  const std::uint64_t can_hold = remaining() / kLengthPrefixLen;
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(std::min({*count, can_hold, kMaxReserveBytes / sizeof(std::string)})));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto t = text();
    if (!t) return std::move(t).error();
    out.push_back(std::move(*t));
  }
  return out;
}

std::string utf8_fault(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    const int width = sequence_width(lead);
    if (width == 1) {
      ++i;
      continue;
    }
    const auto invalid = [&](int len) {
      return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i);
    };
    const auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(i); };
    if (width == 0) return invalid(1);
    // Each following byte is judged as it is reached: the reported length is the number of
    // bytes seen before the sequence became impossible.
    if (i + 1 >= n) return incomplete();
    if (!second_byte_ok(lead, bytes[i + 1])) return invalid(1);
    for (int k = 2; k < width; ++k) {
      if (i + static_cast<std::size_t>(k) >= n) return incomplete();
      if (!is_continuation(bytes[i + static_cast<std::size_t>(k)])) return invalid(k);
    }
    i += static_cast<std::size_t>(width);
  }
  return {};
}

}  // namespace ostrel::codec
