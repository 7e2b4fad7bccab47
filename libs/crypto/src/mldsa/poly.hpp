#pragma once
// Polynomials of R_q = Z_q[X]/(X^256 + 1) and their NTT representation (FIPS 204, section
// 7.5). Coefficients are signed 32-bit values kept small by lazy reduction; products go
// through Montgomery reduction with R = 2^32, so the precomputed zetas carry a factor R.
//
// Every function here is constant time: no branch or memory index depends on a coefficient.

#include <cstdint>

#include "mldsa/params.hpp"

namespace ostrel::mldsa {

struct alignas(32) Poly {
  std::int32_t c[kN];
};

inline constexpr std::int32_t kQInv = 58728449;  // q^-1 mod 2^32

// a * 2^-32 mod q, in (-q, q), for |a| < 2^31 * q.
[[nodiscard]] constexpr std::int32_t montgomery_reduce(std::int64_t a) {
  const std::int32_t t = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a)) *
                                                   static_cast<std::uint32_t>(kQInv));
  return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

// A representative of a mod q in [-6283008, 6283008], for a <= 2^31 - 2^22 - 1.
[[nodiscard]] constexpr std::int32_t reduce32(std::int32_t a) {
  const std::int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// Adds q to a negative a (arithmetic shift, no branch).
[[nodiscard]] constexpr std::int32_t caddq(std::int32_t a) { return a + ((a >> 31) & kQ); }

// The standard representative in [0, q).
[[nodiscard]] constexpr std::int32_t freeze(std::int32_t a) { return caddq(reduce32(a)); }

// Which implementation of the NTT kernels runs: AVX2 where the processor has it, unless a
// test forces the portable code to compare both.
enum class Backend { Portable, Avx2 };
[[nodiscard]] Backend active_backend();
// Tests only: Avx2 is honoured only on processors that support it. Not thread safe.
void force_backend(Backend backend);
[[nodiscard]] bool avx2_available();

namespace poly {

// FIPS 204, Algorithm 41 (NTT). Input |c| < q; output |c| < 9q.
void ntt(Poly& a);
// FIPS 204, Algorithm 42 (NTT^-1), times 2^32: input |c| < q, output |c| < q.
void invntt_tomont(Poly& a);
// FIPS 204, Algorithm 45 (MultiplyNTT), times 2^-32.
void pointwise_montgomery(Poly& r, const Poly& a, const Poly& b);
// sum_i a[i] * b[i] (each times 2^-32), for the products of a matrix row by a vector.
void pointwise_acc_montgomery(Poly& r, const Poly* a, const Poly* b, int n);

void reduce(Poly& a);
void caddq(Poly& a);
void add(Poly& r, const Poly& a, const Poly& b);
void sub(Poly& r, const Poly& a, const Poly& b);
// Multiplies by 2^d (t1 back to the scale of t).
void shiftl(Poly& a);

// The portable kernels, always built: the reference the SIMD kernels are tested against.
namespace portable {
void ntt(Poly& a);
void invntt_tomont(Poly& a);
void pointwise_montgomery(Poly& r, const Poly& a, const Poly& b);
void pointwise_acc_montgomery(Poly& r, const Poly* a, const Poly* b, int n);
}  // namespace portable

namespace avx2 {
void ntt(Poly& a);
void invntt_tomont(Poly& a);
void pointwise_montgomery(Poly& r, const Poly& a, const Poly& b);
void pointwise_acc_montgomery(Poly& r, const Poly* a, const Poly* b, int n);
}  // namespace avx2

}  // namespace poly

// The 256 zetas of FIPS 204 (Appendix B), zeta^BitRev8(k) with zeta = 1753, times 2^32 mod q,
// centred in (-q/2, q/2).
struct ZetaTable {
  std::int32_t z[kN];
};
extern const ZetaTable kZetas;

}  // namespace ostrel::mldsa
