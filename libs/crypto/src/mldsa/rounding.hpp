#pragma once
// The rounding functions of FIPS 204, section 7.4, on single coefficients in [0, q).
// All of them are branch-free except use_hint_vartime, which only verification runs.

#include <cstdint>

#include "mldsa/params.hpp"

namespace ostrel::mldsa {

struct Split {
  std::int32_t high;
  std::int32_t low;
};

// FIPS 204, Algorithm 35 (Power2Round): r = high * 2^d + low with low in (-2^(d-1), 2^(d-1)].
[[nodiscard]] constexpr Split power2round(std::int32_t r) {
  const std::int32_t high = (r + (1 << (kD - 1)) - 1) >> kD;
  return {high, r - (high << kD)};
}

// FIPS 204, Algorithm 36 (Decompose): r = high * 2*gamma2 + low with low in (-gamma2, gamma2],
// except that the top interval wraps to high = 0, low - 1. The division by 2*gamma2 is a
// multiplication by a rounded reciprocal, exact over [0, q) (checked exhaustively in tests).
template <std::int32_t Gamma2>
[[nodiscard]] constexpr Split decompose(std::int32_t r) {
  static_assert(Gamma2 == (kQ - 1) / 32 || Gamma2 == (kQ - 1) / 88);
  std::int32_t high = (r + 127) >> 7;
  if constexpr (Gamma2 == (kQ - 1) / 32) {
    high = (high * 1025 + (1 << 21)) >> 22;
    high &= 15;  // (q - 1) / (2 gamma2) = 16 wraps to 0
  } else {
    high = (high * 11275 + (1 << 23)) >> 24;
    high ^= ((43 - high) >> 31) & high;  // 44 wraps to 0
  }
  std::int32_t low = r - high * 2 * Gamma2;
  low -= (((kQ - 1) / 2 - low) >> 31) & kQ;
  return {high, low};
}

// FIPS 204, Algorithm 37 (HighBits).
template <std::int32_t Gamma2>
[[nodiscard]] constexpr std::int32_t high_bits(std::int32_t r) {
  return decompose<Gamma2>(r).high;
}

// FIPS 204, Algorithm 38 (LowBits).
template <std::int32_t Gamma2>
[[nodiscard]] constexpr std::int32_t low_bits(std::int32_t r) {
  return decompose<Gamma2>(r).low;
}

// FIPS 204, Algorithm 39 (MakeHint), with r and r + z given directly (both in [0, q)):
// 1 when adding z changes the high bits.
template <std::int32_t Gamma2>
[[nodiscard]] constexpr std::int32_t make_hint(std::int32_t r, std::int32_t r_plus_z) {
  const std::uint32_t diff = static_cast<std::uint32_t>(high_bits<Gamma2>(r) ^ high_bits<Gamma2>(r_plus_z));
  return static_cast<std::int32_t>((diff | (0u - diff)) >> 31);
}

// FIPS 204, Algorithm 40 (UseHint), on public data.
template <std::int32_t Gamma2>
[[nodiscard]] constexpr std::int32_t use_hint_vartime(std::int32_t h, std::int32_t r) {
  constexpr std::int32_t m = (kQ - 1) / (2 * Gamma2);
  const Split s = decompose<Gamma2>(r);
  if (h == 0) return s.high;
  if (s.low > 0) return s.high + 1 == m ? 0 : s.high + 1;
  return s.high == 0 ? m - 1 : s.high - 1;
}

// |a| for a coefficient in (-2^31, 2^31), without a branch.
[[nodiscard]] constexpr std::int32_t abs_ct(std::int32_t a) {
  const std::int32_t sign = a >> 31;
  return (a ^ sign) - sign;
}

}  // namespace ostrel::mldsa
