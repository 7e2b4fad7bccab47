// AVX2 kernels for the polynomial arithmetic. They compute exactly what the portable kernels
// compute, element by element (same reductions, same representatives), 16 coefficients per
// instruction; the tests compare the two on random inputs.

#include <immintrin.h>

#include "mlkem/poly.hpp"

namespace ostrel::mlkem::avx2 {
namespace {

#define OSTREL_AVX2 __attribute__((target("avx2")))
#define OSTREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

constexpr std::int16_t qinv_times(std::int16_t z) { return static_cast<std::int16_t>(z * kQInv); }

// Twiddle factors of the three innermost layers for one 32-coefficient chunk, laid out to
// match the shuffled registers below, each with its product by q^-1 (saves a multiplication
// per Montgomery product).
struct alignas(32) ChunkZetas {
  std::int16_t z8[16], z8q[16];  // len 8: [zeta(block 2c) x8 | zeta(block 2c+1) x8]
  std::int16_t z4[16], z4q[16];  // len 4: [b0 x4, b1 x4 | b2 x4, b3 x4]
  std::int16_t z2[16], z2q[16];  // len 2: [b0, b0, b1, b1, ..., b7, b7]
};

// Forward transform: block b of the layer with half-length len uses zetas[128/len + b];
// the inverse uses zetas[256/len - 1 - b].
constexpr std::array<ChunkZetas, 8> make_chunk_zetas(bool inverse) {
  std::array<ChunkZetas, 8> t{};
  auto zeta = [inverse](int len, int block) {
    return kZetas[static_cast<std::size_t>(inverse ? 256 / len - 1 - block : 128 / len + block)];
  };
  for (int c = 0; c < 8; ++c) {
    for (int i = 0; i < 16; ++i) {
      t[c].z8[i] = zeta(8, 2 * c + i / 8);
      t[c].z4[i] = zeta(4, 4 * c + i / 4);
      t[c].z2[i] = zeta(2, 8 * c + i / 2);
      t[c].z8q[i] = qinv_times(t[c].z8[i]);
      t[c].z4q[i] = qinv_times(t[c].z4[i]);
      t[c].z2q[i] = qinv_times(t[c].z2[i]);
    }
  }
  return t;
}
constexpr std::array<ChunkZetas, 8> kForwardChunks = make_chunk_zetas(false);
constexpr std::array<ChunkZetas, 8> kInverseChunks = make_chunk_zetas(true);

// gamma of each coefficient pair for MultiplyNTTs (+-zetas[64 + i]), on both lanes of the pair.
struct alignas(32) Gammas {
  std::int16_t g[kN], gq[kN];
};
constexpr Gammas make_gammas() {
  Gammas t{};
  for (int pair = 0; pair < kN / 2; ++pair) {
    const std::int16_t z = kZetas[static_cast<std::size_t>(64 + pair / 2)];
    const auto g = static_cast<std::int16_t>(pair % 2 == 0 ? z : -z);
    t.g[2 * pair] = t.g[2 * pair + 1] = g;
    t.gq[2 * pair] = t.gq[2 * pair + 1] = qinv_times(g);
  }
  return t;
}
constexpr Gammas kGammas = make_gammas();

OSTREL_AVX2_INLINE __m256i load(const std::int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
OSTREL_AVX2_INLINE void store(std::int16_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// montgomery_reduce(a * z) per element, with zq = z * q^-1 mod 2^16.
OSTREL_AVX2_INLINE __m256i fqmul(__m256i a, __m256i z, __m256i zq) {
  const __m256i hi = _mm256_mulhi_epi16(a, z);
  const __m256i t = _mm256_mullo_epi16(a, zq);
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(t, _mm256_set1_epi16(kQ)));
}

// barrett_reduce per element.
OSTREL_AVX2_INLINE __m256i barrett(__m256i a) {
  __m256i t = _mm256_mulhi_epi16(a, _mm256_set1_epi16(20159));
  t = _mm256_mulhrs_epi16(t, _mm256_set1_epi16(32));  // (t + 512) >> 10
  return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, _mm256_set1_epi16(kQ)));
}

// Cooley-Tukey butterfly (forward) and Gentleman-Sande butterfly (inverse), as in the
// portable loops.
OSTREL_AVX2_INLINE void ct_butterfly(__m256i& a, __m256i& b, __m256i z, __m256i zq) {
  const __m256i t = fqmul(b, z, zq);
  b = _mm256_sub_epi16(a, t);
  a = _mm256_add_epi16(a, t);
}
OSTREL_AVX2_INLINE void gs_butterfly(__m256i& a, __m256i& b, __m256i z, __m256i zq) {
  const __m256i t = a;
  a = barrett(_mm256_add_epi16(t, b));
  b = fqmul(_mm256_sub_epi16(b, t), z, zq);
}

// Shuffles of two registers holding 32 consecutive coefficients c0..c31 so that the
// butterfly partners of one layer sit at the same position of x and y. Each is its own
// inverse.
// len 8: x = [c0..7 | c16..23], y = [c8..15 | c24..31].
OSTREL_AVX2_INLINE void swap128(__m256i& x, __m256i& y) {
  const __m256i a = _mm256_permute2x128_si256(x, y, 0x20);
  y = _mm256_permute2x128_si256(x, y, 0x31);
  x = a;
}
// len 4 (from the len 8 layout): x = [c0..3, c8..11 | ...], y = [c4..7, c12..15 | ...].
OSTREL_AVX2_INLINE void swap64(__m256i& x, __m256i& y) {
  const __m256i a = _mm256_unpacklo_epi64(x, y);
  y = _mm256_unpackhi_epi64(x, y);
  x = a;
}
// len 2 (from the len 4 layout): x = [c0c1, c4c5, c8c9, c12c13 | ...], y = [c2c3, c6c7, ...].
OSTREL_AVX2_INLINE void swap32(__m256i& x, __m256i& y) {
  const __m256i a = _mm256_blend_epi32(x, _mm256_slli_epi64(y, 32), 0xAA);
  y = _mm256_blend_epi32(_mm256_srli_epi64(x, 32), y, 0xAA);
  x = a;
}

// montgomery_reduce on 32-bit lanes.
OSTREL_AVX2_INLINE __m256i montgomery_reduce32(__m256i x) {
  __m256i t = _mm256_mullo_epi32(x, _mm256_set1_epi32(kQInv));
  t = _mm256_srai_epi32(_mm256_slli_epi32(t, 16), 16);
  return _mm256_srai_epi32(_mm256_sub_epi32(x, _mm256_mullo_epi32(t, _mm256_set1_epi32(kQ))), 16);
}

OSTREL_AVX2_INLINE __m256i broadcast(std::int16_t v) { return _mm256_set1_epi16(v); }

// kZetas[k] and its product by q^-1, in every element.
OSTREL_AVX2_INLINE __m256i zeta(int k) { return broadcast(kZetas[static_cast<std::size_t>(k)]); }
OSTREL_AVX2_INLINE __m256i zeta_q(int k) { return broadcast(qinv_times(kZetas[static_cast<std::size_t>(k)])); }

}  // namespace

// FIPS 203, Algorithm 9 (NTT).
// Layers are merged so that the polynomial goes through memory twice: layers 1 and 2
// (half-lengths 128, 64) on four registers 64 coefficients apart, then per 64 coefficients
// layers 3 to 7 in registers. Each coefficient sees the same butterflies in the same order as
// in the layer-by-layer loops.
OSTREL_AVX2 void ntt(Poly& p) noexcept {
  std::int16_t* r = p.c.data();
  for (int i = 0; i < 64; i += 16) {
    __m256i x0 = load(r + i), x1 = load(r + i + 64), x2 = load(r + i + 128), x3 = load(r + i + 192);
    ct_butterfly(x0, x2, zeta(1), zeta_q(1));
    ct_butterfly(x1, x3, zeta(1), zeta_q(1));
    ct_butterfly(x0, x1, zeta(2), zeta_q(2));
    ct_butterfly(x2, x3, zeta(3), zeta_q(3));
    store(r + i, x0);
    store(r + i + 64, x1);
    store(r + i + 128, x2);
    store(r + i + 192, x3);
  }
  for (int g = 0; g < 4; ++g) {
    std::int16_t* q = r + 64 * g;
    __m256i y[4] = {load(q), load(q + 16), load(q + 32), load(q + 48)};
    ct_butterfly(y[0], y[2], zeta(4 + g), zeta_q(4 + g));
    ct_butterfly(y[1], y[3], zeta(4 + g), zeta_q(4 + g));
    ct_butterfly(y[0], y[1], zeta(8 + 2 * g), zeta_q(8 + 2 * g));
    ct_butterfly(y[2], y[3], zeta(9 + 2 * g), zeta_q(9 + 2 * g));
    for (int h = 0; h < 2; ++h) {
      const ChunkZetas& t = kForwardChunks[static_cast<std::size_t>(2 * g + h)];
      __m256i& x = y[2 * h];
      __m256i& w = y[2 * h + 1];
      swap128(x, w);
      ct_butterfly(x, w, load(t.z8), load(t.z8q));
      swap64(x, w);
      ct_butterfly(x, w, load(t.z4), load(t.z4q));
      swap32(x, w);
      ct_butterfly(x, w, load(t.z2), load(t.z2q));
      swap32(x, w);
      swap64(x, w);
      swap128(x, w);
      store(q + 32 * h, barrett(x));
      store(q + 32 * h + 16, barrett(w));
    }
  }
}

OSTREL_AVX2 void inv_ntt_to_mont(Poly& p) noexcept {
  std::int16_t* r = p.c.data();
  for (int c = 0; c < 8; ++c) {
    const ChunkZetas& t = kInverseChunks[static_cast<std::size_t>(c)];
    __m256i x = load(r + 32 * c);
    __m256i y = load(r + 32 * c + 16);
    swap128(x, y);
    swap64(x, y);
    swap32(x, y);
    gs_butterfly(x, y, load(t.z2), load(t.z2q));
    swap32(x, y);
    gs_butterfly(x, y, load(t.z4), load(t.z4q));
    swap64(x, y);
    gs_butterfly(x, y, load(t.z8), load(t.z8q));
    swap128(x, y);
    store(r + 32 * c, x);
    store(r + 32 * c + 16, y);
  }
  for (int len = 16; len <= 128; len <<= 1) {
    int k = 256 / len - 1;
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[static_cast<std::size_t>(k--)];
      const __m256i z = broadcast(zeta);
      const __m256i zq = broadcast(qinv_times(zeta));
      for (int j = start; j < start + len; j += 16) {
        __m256i a = load(r + j);
        __m256i b = load(r + j + len);
        gs_butterfly(a, b, z, zq);
        store(r + j, a);
        store(r + j + len, b);
      }
    }
  }
  const __m256i f = broadcast(kInvNttScale);
  const __m256i fq = broadcast(qinv_times(kInvNttScale));
  for (int j = 0; j < kN; j += 16) store(r + j, fqmul(load(r + j), f, fq));
}

OSTREL_AVX2 void basemul_acc(Poly& r, const Poly* a, const Poly* b, int k) noexcept {
  for (int j = 0; j < kN; j += 16) {
    const __m256i g = load(kGammas.g + j);
    const __m256i gq = load(kGammas.gq + j);
    __m256i acc0 = _mm256_setzero_si256();  // a0*b0 + a1*b1*gamma per pair, 32-bit
    __m256i acc1 = _mm256_setzero_si256();  // a0*b1 + a1*b0 per pair, 32-bit
    for (int v = 0; v < k; ++v) {
      const __m256i av = load(a[v].c.data() + j);
      const __m256i bv = load(b[v].c.data() + j);
      const __m256i b0_b1g = _mm256_blend_epi16(bv, fqmul(bv, g, gq), 0xAA);
      const __m256i b1_b0 = _mm256_or_si256(_mm256_slli_epi32(bv, 16), _mm256_srli_epi32(bv, 16));
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(av, b0_b1g));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(av, b1_b0));
    }
    const __m256i r0 = montgomery_reduce32(acc0);
    const __m256i r1 = montgomery_reduce32(acc1);
    store(r.c.data() + j, _mm256_blend_epi16(r0, _mm256_slli_epi32(r1, 16), 0xAA));
  }
}

OSTREL_AVX2 void to_mont(Poly& p) noexcept {
  const __m256i f = broadcast(kMontSquared);
  const __m256i fq = broadcast(qinv_times(kMontSquared));
  for (int j = 0; j < kN; j += 16) store(p.c.data() + j, fqmul(load(p.c.data() + j), f, fq));
}

OSTREL_AVX2 void reduce(Poly& p) noexcept {
  for (int j = 0; j < kN; j += 16) store(p.c.data() + j, barrett(load(p.c.data() + j)));
}

}  // namespace ostrel::mlkem::avx2
