/*
 * Converts bytes to lower-case hex and back. decode checks the length first, then every character,
 * and builds output only after both pass, so failing input never yields partial bytes. Errors come
 * back as plain strings, not OstrelError.
 */
#include "ostrel/common/hex.hpp"

#include <algorithm>

namespace ostrel::hex {
namespace {

// -1 marks a non-digit, and decode treats any negative result as a bad character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string invalid_character(std::string_view text, std::size_t pos) {
  // Report the whole UTF-8 character, not a lone lead byte.
  std::size_t len = 1;
  const auto lead = static_cast<unsigned char>(text[pos]);
  // The lead byte sets the length; 0xC3 gives 2, so a two-byte character is reported whole.
  if (lead >= 0xF0) len = 4;
  else if (lead >= 0xE0) len = 3;
  else if (lead >= 0xC0) len = 2;
  // Clamps to the end of the text so a truncated sequence is not read past it.
  len = std::min(len, text.size() - pos);
  return "Invalid character '" + std::string(text.substr(pos, len)) + "' at position " + std::to_string(pos);
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first, e.g. 0xab gives 'a' then 'b'.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

Result<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  // An odd length is reported before any bad character.
  if (text.size() % 2 != 0) return std::string("Odd number of digits");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (digit_value(text[i]) < 0) return invalid_character(text, i);
  }
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Every digit was checked above, so neither value here is -1.
    out[i] = static_cast<std::uint8_t>(digit_value(text[2 * i]) << 4 | digit_value(text[2 * i + 1]));
  }
  return out;
}

}  // namespace ostrel::hex
