#pragma once
// SHA-256 of a byte string (FIPS 180-4), through OpenSSL.

#include <array>
#include <cstdint>
#include <span>

namespace ostrel::crypto {

inline constexpr std::size_t kSha256Len = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Len>;

[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> data);

}  // namespace ostrel::crypto
