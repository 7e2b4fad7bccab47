#pragma once
// Bit packing of polynomials (FIPS 204, section 7.1): SimpleBitPack / BitPack and their
// inverses. Coefficient i occupies bits [i*Bits, (i+1)*Bits) of the output, least
// significant bit first. The loops depend only on Bits, never on a coefficient.

#include <cstddef>
#include <cstdint>

#include "mldsa/poly.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mldsa {

// FIPS 204, Algorithm 16 (SimpleBitPack): coefficients in [0, 2^Bits).
template <int Bits>
void simple_bit_pack(std::uint8_t* out, const Poly& a) {
  static_assert(Bits > 0 && Bits <= 24);
  std::uint64_t acc = 0;
  int held = 0;
  std::size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.c[i])) << held;
    held += Bits;
    while (held >= 8) {
      out[o++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      held -= 8;
    }
  }
}

// FIPS 204, Algorithm 18 (SimpleBitUnpack).
template <int Bits>
void simple_bit_unpack(Poly& a, const std::uint8_t* in) {
  static_assert(Bits > 0 && Bits <= 24);
  constexpr std::uint64_t kMask = (std::uint64_t{1} << Bits) - 1;
  std::uint64_t acc = 0;
  int held = 0;
  std::size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    while (held < Bits) {
      acc |= static_cast<std::uint64_t>(in[o++]) << held;
      held += 8;
    }
    a.c[i] = static_cast<std::int32_t>(acc & kMask);
    acc >>= Bits;
    held -= Bits;
  }
}

// FIPS 204, Algorithm 17 (BitPack): coefficients in [-a, b], stored as b - c.
template <int Bits>
void bit_pack(std::uint8_t* out, const Poly& a, std::int32_t b) {
  Poly t;
  for (int i = 0; i < kN; ++i) t.c[i] = b - a.c[i];
  simple_bit_pack<Bits>(out, t);
  secure_wipe(&t, sizeof t);  // may hold s1, s2 or t0
}

// FIPS 204, Algorithm 19 (BitUnpack): c = b - stored value.
template <int Bits>
void bit_unpack(Poly& a, const std::uint8_t* in, std::int32_t b) {
  simple_bit_unpack<Bits>(a, in);
  for (int i = 0; i < kN; ++i) a.c[i] = b - a.c[i];
}

}  // namespace ostrel::mldsa
