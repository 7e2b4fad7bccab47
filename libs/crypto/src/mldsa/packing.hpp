#pragma once
// Bit packing of polynomials (FIPS 204, section 7.1): SimpleBitPack / BitPack and their
// inverses. Coefficient i occupies bits [i*Bits, (i+1)*Bits) of the output, least
// significant bit first. The loops depend only on Bits, never on a coefficient.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "mldsa/poly.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mldsa {

namespace detail {

// Coefficients go in groups of eight, which fill exactly Bits bytes; within a group every
// offset is a compile-time constant, so the loops below unroll to straight-line code.
template <int Bits, int K>
inline void pack_one(std::uint8_t* out, std::uint32_t v) {
  constexpr int kBit = K * Bits, kByte = kBit / 8, kShift = kBit % 8;
  constexpr int kBytes = (kShift + Bits + 7) / 8;
  const std::uint32_t x = v << kShift;
  out[kByte] = static_cast<std::uint8_t>(out[kByte] | x);
  for (int i = 1; i < kBytes; ++i) out[kByte + i] = static_cast<std::uint8_t>(x >> (8 * i));
}

template <int Bits, int K>
inline std::int32_t unpack_one(const std::uint8_t* in) {
  constexpr int kBit = K * Bits, kByte = kBit / 8, kShift = kBit % 8;
  constexpr int kBytes = (kShift + Bits + 7) / 8;
  std::uint32_t x = 0;
  for (int i = 0; i < kBytes; ++i) x |= static_cast<std::uint32_t>(in[kByte + i]) << (8 * i);
  return static_cast<std::int32_t>((x >> kShift) & ((std::uint32_t{1} << Bits) - 1));
}

template <int Bits, std::size_t... K>
inline void pack_group(std::uint8_t* out, const std::int32_t* c, std::index_sequence<K...>) {
  for (int i = 0; i < Bits; ++i) out[i] = 0;
  (pack_one<Bits, static_cast<int>(K)>(out, static_cast<std::uint32_t>(c[K])), ...);
}

template <int Bits, std::size_t... K>
inline void unpack_group(std::int32_t* c, const std::uint8_t* in, std::index_sequence<K...>) {
  ((c[K] = unpack_one<Bits, static_cast<int>(K)>(in)), ...);
}

}  // namespace detail

// FIPS 204, Algorithm 16 (SimpleBitPack): coefficients in [0, 2^Bits).
template <int Bits>
void simple_bit_pack(std::uint8_t* out, const Poly& a) {
  static_assert(Bits > 0 && Bits <= 24);
  for (int g = 0; g < kN / 8; ++g) detail::pack_group<Bits>(out + g * Bits, a.c + 8 * g, std::make_index_sequence<8>{});
}

// FIPS 204, Algorithm 18 (SimpleBitUnpack).
template <int Bits>
void simple_bit_unpack(Poly& a, const std::uint8_t* in) {
  static_assert(Bits > 0 && Bits <= 24);
  for (int g = 0; g < kN / 8; ++g) detail::unpack_group<Bits>(a.c + 8 * g, in + g * Bits, std::make_index_sequence<8>{});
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
