#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) through OpenSSL's SIPHASH
// MAC. Used for the installation identifier: a keyed, non-reversible digest of a path.

#include <cstdint>
#include <span>

namespace ostrel::mac {

// The 8-byte tag (little-endian bytes of the 64-bit result) or the 16-byte variant.
// Returns false only if OpenSSL refuses (out.size() other than 8 or 16).
[[nodiscard]] bool siphash13(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> message,
                             std::span<std::uint8_t> out);

// The 64-bit result as a number.
[[nodiscard]] std::uint64_t siphash13_u64(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> message);

}  // namespace ostrel::mac
