// AVX2 kernels for the NTT and the pointwise products: eight coefficients per register,
// the same butterflies and the same Montgomery reduction as the portable code, so both give
// identical coefficients (the tests compare them). The last three forward layers (and the
// first three inverse ones) pair coefficients inside one register; those run on 16
// coefficients at a time after a transposition with unpack and lane permutes.

#include <immintrin.h>

#include <array>

#include "mldsa/poly.hpp"

#define OSTREL_AVX2 __attribute__((target("avx2")))
#define OSTREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace ostrel::mldsa::poly::avx2 {
namespace {

// Montgomery product of eight lanes: a * b * 2^-32 mod q, in (-q, q), exactly as
// montgomery_reduce(a * b).
OSTREL_AVX2_INLINE __m256i montmul(__m256i a, __m256i b) {
  const __m256i q = _mm256_set1_epi32(kQ);
  const __m256i qinv = _mm256_set1_epi32(kQInv);
  const __m256i a_odd = _mm256_srli_epi64(a, 32);
  const __m256i b_odd = _mm256_srli_epi64(b, 32);
  const __m256i p_even = _mm256_mul_epi32(a, b);
  const __m256i p_odd = _mm256_mul_epi32(a_odd, b_odd);
  const __m256i t_even = _mm256_mul_epi32(p_even, qinv);
  const __m256i t_odd = _mm256_mul_epi32(p_odd, qinv);
  const __m256i r_even = _mm256_sub_epi64(p_even, _mm256_mul_epi32(t_even, q));
  const __m256i r_odd = _mm256_sub_epi64(p_odd, _mm256_mul_epi32(t_odd, q));
  return _mm256_blend_epi32(_mm256_srli_epi64(r_even, 32), r_odd, 0xAA);
}

OSTREL_AVX2_INLINE __m256i load(const std::int32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
OSTREL_AVX2_INLINE void store(std::int32_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// Cooley-Tukey butterfly: (a, b) -> (a + z b, a - z b).
OSTREL_AVX2_INLINE void ct_butterfly(__m256i& a, __m256i& b, __m256i z) {
  const __m256i t = montmul(z, b);
  b = _mm256_sub_epi32(a, t);
  a = _mm256_add_epi32(a, t);
}

// Gentleman-Sande butterfly: (a, b) -> (a + b, z (a - b)).
OSTREL_AVX2_INLINE void gs_butterfly(__m256i& a, __m256i& b, __m256i z) {
  const __m256i t = a;
  a = _mm256_add_epi32(t, b);
  b = montmul(z, _mm256_sub_epi32(t, b));
}

// Zetas of the last three forward layers for each block of 16 coefficients, in the lane
// order the transposition produces, and their negations in the inverse order.
struct InnerZetas {
  alignas(32) std::int32_t fwd[16][3][8];
  alignas(32) std::int32_t inv[16][3][8];
};

const InnerZetas& inner_zetas() {
  static const InnerZetas t = [] {
    InnerZetas z{};
    const auto& k = kZetas.z;
    for (int b = 0; b < 16; ++b) {
      for (int i = 0; i < 4; ++i) {
        z.fwd[b][0][i] = k[32 + 2 * b];
        z.fwd[b][0][4 + i] = k[33 + 2 * b];
      }
      const int len2[8] = {0, 0, 1, 1, 2, 2, 3, 3};
      for (int i = 0; i < 8; ++i) z.fwd[b][1][i] = k[64 + 4 * b + len2[i]];
      for (int i = 0; i < 8; ++i) z.fwd[b][2][i] = k[128 + 8 * b + i];
      // Inverse layers walk the zetas backwards: len = 1 pairs use -zeta[255 - m], len = 2
      // groups -zeta[127 - m], len = 4 groups -zeta[63 - m].
      for (int i = 0; i < 8; ++i) z.inv[b][0][i] = -k[255 - (8 * b + i)];
      for (int i = 0; i < 8; ++i) z.inv[b][1][i] = -k[127 - (4 * b + len2[i])];
      for (int i = 0; i < 4; ++i) {
        z.inv[b][2][i] = -k[63 - 2 * b];
        z.inv[b][2][4 + i] = -k[63 - (2 * b + 1)];
      }
    }
    return z;
  }();
  return t;
}

// The last three forward layers on the 16 coefficients of block b held in x (c0..c7) and
// y (c8..c15).
OSTREL_AVX2_INLINE void forward_inner(__m256i& x, __m256i& y, const std::int32_t (&z)[3][8]) {
  // len = 4: lo = {c0..c3, c8..c11}, hi = {c4..c7, c12..c15}.
  __m256i lo = _mm256_permute2x128_si256(x, y, 0x20);
  __m256i hi = _mm256_permute2x128_si256(x, y, 0x31);
  ct_butterfly(lo, hi, load(z[0]));
  // len = 2: {c0,c1,c4,c5 | c8,c9,c12,c13} against {c2,c3,c6,c7 | c10,c11,c14,c15}.
  __m256i l2 = _mm256_unpacklo_epi64(lo, hi);
  __m256i h2 = _mm256_unpackhi_epi64(lo, hi);
  ct_butterfly(l2, h2, load(z[1]));
  // len = 1: even coefficients against odd ones.
  const __m256i u0 = _mm256_unpacklo_epi32(l2, h2);  // c0,c2,c1,c3 | c8,c10,c9,c11
  const __m256i u1 = _mm256_unpackhi_epi32(l2, h2);  // c4,c6,c5,c7 | c12,c14,c13,c15
  __m256i ev = _mm256_unpacklo_epi64(u0, u1);        // c0,c2,c4,c6 | c8,c10,c12,c14
  __m256i od = _mm256_unpackhi_epi64(u0, u1);        // c1,c3,c5,c7 | c9,c11,c13,c15
  ct_butterfly(ev, od, load(z[2]));
  // Back to natural order.
  const __m256i v0 = _mm256_unpacklo_epi32(ev, od);  // c0..c3 | c8..c11
  const __m256i v1 = _mm256_unpackhi_epi32(ev, od);  // c4..c7 | c12..c15
  x = _mm256_permute2x128_si256(v0, v1, 0x20);
  y = _mm256_permute2x128_si256(v0, v1, 0x31);
}

// The first three inverse layers on one block of 16 coefficients.
OSTREL_AVX2_INLINE void inverse_inner(__m256i& x, __m256i& y, const std::int32_t (&z)[3][8]) {
  const __m256i lo = _mm256_permute2x128_si256(x, y, 0x20);  // c0..c3 | c8..c11
  const __m256i hi = _mm256_permute2x128_si256(x, y, 0x31);  // c4..c7 | c12..c15
  const __m256i u0 = _mm256_unpacklo_epi32(lo, hi);          // c0,c4,c1,c5
  const __m256i u1 = _mm256_unpackhi_epi32(lo, hi);          // c2,c6,c3,c7
  __m256i ev = _mm256_unpacklo_epi32(u0, u1);                // c0,c2,c4,c6
  __m256i od = _mm256_unpackhi_epi32(u0, u1);                // c1,c3,c5,c7
  gs_butterfly(ev, od, load(z[0]));                          // len = 1
  const __m256i w0 = _mm256_unpacklo_epi32(ev, od);          // c0,c1,c2,c3
  const __m256i w1 = _mm256_unpackhi_epi32(ev, od);          // c4,c5,c6,c7
  __m256i l2 = _mm256_unpacklo_epi64(w0, w1);                // c0,c1,c4,c5
  __m256i h2 = _mm256_unpackhi_epi64(w0, w1);                // c2,c3,c6,c7
  gs_butterfly(l2, h2, load(z[1]));                          // len = 2
  __m256i l4 = _mm256_unpacklo_epi64(l2, h2);                // c0,c1,c2,c3
  __m256i h4 = _mm256_unpackhi_epi64(l2, h2);                // c4,c5,c6,c7
  gs_butterfly(l4, h4, load(z[2]));                          // len = 4
  x = _mm256_permute2x128_si256(l4, h4, 0x20);
  y = _mm256_permute2x128_si256(l4, h4, 0x31);
}

OSTREL_AVX2_INLINE __m256i zeta(int k) { return _mm256_set1_epi32(kZetas.z[k]); }
OSTREL_AVX2_INLINE __m256i neg_zeta(int k) { return _mm256_set1_epi32(-kZetas.z[k]); }

}  // namespace

// Two passes over the polynomial, each holding its coefficients in registers: layers
// len = 128, 64, 32 on eight vectors 32 apart, then len = 16 and 8 and the three inner
// layers on blocks of 32.
OSTREL_AVX2 void ntt(Poly& a) {
  for (int j = 0; j < 32; j += 8) {
    __m256i v[8];
    for (int m = 0; m < 8; ++m) v[m] = load(a.c + j + 32 * m);
    for (int m = 0; m < 4; ++m) ct_butterfly(v[m], v[m + 4], zeta(1));
    ct_butterfly(v[0], v[2], zeta(2));
    ct_butterfly(v[1], v[3], zeta(2));
    ct_butterfly(v[4], v[6], zeta(3));
    ct_butterfly(v[5], v[7], zeta(3));
    for (int m = 0; m < 8; m += 2) ct_butterfly(v[m], v[m + 1], zeta(4 + m / 2));
    for (int m = 0; m < 8; ++m) store(a.c + j + 32 * m, v[m]);
  }
  const InnerZetas& zt = inner_zetas();
  for (int b = 0; b < 8; ++b) {
    std::int32_t* p = a.c + 32 * b;
    __m256i v0 = load(p), v1 = load(p + 8), v2 = load(p + 16), v3 = load(p + 24);
    ct_butterfly(v0, v2, zeta(8 + b));  // len = 16
    ct_butterfly(v1, v3, zeta(8 + b));
    ct_butterfly(v0, v1, zeta(16 + 2 * b));  // len = 8
    ct_butterfly(v2, v3, zeta(17 + 2 * b));
    forward_inner(v0, v1, zt.fwd[2 * b]);
    forward_inner(v2, v3, zt.fwd[2 * b + 1]);
    store(p, v0);
    store(p + 8, v1);
    store(p + 16, v2);
    store(p + 24, v3);
  }
}

// The mirror image: blocks of 32 through the inner layers and len = 8, 16, then eight
// vectors 32 apart through len = 32, 64, 128 and the final scaling.
OSTREL_AVX2 void invntt_tomont(Poly& a) {
  const InnerZetas& zt = inner_zetas();
  for (int b = 0; b < 8; ++b) {
    std::int32_t* p = a.c + 32 * b;
    __m256i v0 = load(p), v1 = load(p + 8), v2 = load(p + 16), v3 = load(p + 24);
    inverse_inner(v0, v1, zt.inv[2 * b]);
    inverse_inner(v2, v3, zt.inv[2 * b + 1]);
    gs_butterfly(v0, v1, neg_zeta(31 - 2 * b));  // len = 8
    gs_butterfly(v2, v3, neg_zeta(30 - 2 * b));
    gs_butterfly(v0, v2, neg_zeta(15 - b));  // len = 16
    gs_butterfly(v1, v3, neg_zeta(15 - b));
    store(p, v0);
    store(p + 8, v1);
    store(p + 16, v2);
    store(p + 24, v3);
  }
  const __m256i f = _mm256_set1_epi32(41978);
  for (int j = 0; j < 32; j += 8) {
    __m256i v[8];
    for (int m = 0; m < 8; ++m) v[m] = load(a.c + j + 32 * m);
    for (int m = 0; m < 8; m += 2) gs_butterfly(v[m], v[m + 1], neg_zeta(7 - m / 2));  // len = 32
    gs_butterfly(v[0], v[2], neg_zeta(3));                                             // len = 64
    gs_butterfly(v[1], v[3], neg_zeta(3));
    gs_butterfly(v[4], v[6], neg_zeta(2));
    gs_butterfly(v[5], v[7], neg_zeta(2));
    for (int m = 0; m < 4; ++m) gs_butterfly(v[m], v[m + 4], neg_zeta(1));  // len = 128
    for (int m = 0; m < 8; ++m) store(a.c + j + 32 * m, montmul(f, v[m]));
  }
}

OSTREL_AVX2 void pointwise_montgomery(Poly& r, const Poly& a, const Poly& b) {
  for (int j = 0; j < kN; j += 8) store(r.c + j, montmul(load(a.c + j), load(b.c + j)));
}

OSTREL_AVX2 void pointwise_acc_montgomery(Poly& r, const Poly* a, const Poly* b, int n) {
  for (int j = 0; j < kN; j += 8) {
    __m256i acc = montmul(load(a[0].c + j), load(b[0].c + j));
    for (int k = 1; k < n; ++k) acc = _mm256_add_epi32(acc, montmul(load(a[k].c + j), load(b[k].c + j)));
    store(r.c + j, acc);
  }
}

}  // namespace ostrel::mldsa::poly::avx2
