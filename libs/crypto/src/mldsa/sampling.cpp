#include "mldsa/sampling.hpp"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "ct.hpp"
#include "ct_valgrind.hpp"
#include "keccak/keccak.hpp"
#include "keccak/keccak_x4.hpp"
#include "mldsa/packing.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mldsa {
namespace {

constexpr std::size_t kShake128Rate = keccak::Shake128::kRate;
constexpr std::size_t kShake256Rate = keccak::Shake256::kRate;

// FIPS 204, Algorithm 14 (CoeffFromThreeBytes) over a buffer; returns the new count.
int parse_three_bytes_vartime(Poly& a, int ctr, const std::uint8_t* buf, std::size_t len) {
  for (std::size_t pos = 0; ctr < kN && pos + 3 <= len; pos += 3) {
    const std::uint32_t z = buf[pos] | (std::uint32_t{buf[pos + 1]} << 8) | ((std::uint32_t{buf[pos + 2]} & 0x7F) << 16);
    if (z < static_cast<std::uint32_t>(kQ)) a.c[ctr++] = static_cast<std::int32_t>(z);
  }
  return ctr;
}

// The same with AVX2: eight candidates per step; when all eight are below q (almost always)
// they are stored at once, otherwise the accepted ones are appended one by one.
__attribute__((target("avx2"))) int parse_three_bytes_avx2_vartime(Poly& a, int ctr, const std::uint8_t* buf,
                                                                   std::size_t len) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i mask23 = _mm256_set1_epi32(0x7FFFFF);
  const __m256i q = _mm256_set1_epi32(kQ);
  std::size_t pos = 0;
  // Each step reads 32 bytes and uses 24.
  while (ctr <= kN - 8 && pos + 32 <= len) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + pos));
    v = _mm256_permute4x64_epi64(v, 0x94);  // qwords 0,1,1,2: bytes 0-15 | 8-23
    v = _mm256_and_si256(_mm256_shuffle_epi8(v, spread), mask23);
    const int ok = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(q, v)));
    if (ok == 0xFF) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.c + ctr), v);
      ctr += 8;
    } else {
      alignas(32) std::int32_t t[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(t), v);
      for (int i = 0; i < 8; ++i) {
        if ((ok >> i) & 1) a.c[ctr++] = t[i];
      }
    }
    pos += 24;
  }
  return parse_three_bytes_vartime(a, ctr, buf + pos, len - pos);
}

// FIPS 204, Algorithm 15 (CoeffFromHalfByte) for a whole block. A nibble's acceptance
// (b < 15 for eta = 2, b < 9 for eta = 4) is made public: the stream is uniform, so whether
// one nibble is rejected is independent of the values of the nibbles that are kept.
int parse_half_bytes(Poly& a, int ctr, int eta, const std::uint8_t* buf, std::size_t len) {
  std::uint8_t accept[2 * kShake256Rate];
  std::int32_t value[2 * kShake256Rate];
  const std::uint32_t bound = eta == 2 ? 15 : 9;
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint32_t lo = buf[i] & 0x0F, hi = buf[i] >> 4;
    accept[2 * i] = static_cast<std::uint8_t>((lo - bound) >> 31);  // 1 when lo < bound
    accept[2 * i + 1] = static_cast<std::uint8_t>((hi - bound) >> 31);
    // eta = 2: 2 - (b mod 5), with b mod 5 = b - 5 * floor(b * 205 / 1024) for b < 15.
    if (eta == 2) {
      value[2 * i] = 2 - static_cast<std::int32_t>(lo - 5 * ((lo * 205) >> 10));
      value[2 * i + 1] = 2 - static_cast<std::int32_t>(hi - 5 * ((hi * 205) >> 10));
    } else {
      value[2 * i] = 4 - static_cast<std::int32_t>(lo);
      value[2 * i + 1] = 4 - static_cast<std::int32_t>(hi);
    }
  }
  ct::declassify(accept, 2 * len);
  // Compaction without a branch per nibble: every value is written at the current end and
  // the end moves on only for accepted ones (public, so the index may depend on it).
  std::int32_t kept[2 * kShake256Rate + 1];
  std::size_t n = 0;
  for (std::size_t i = 0; i < 2 * len; ++i) {
    kept[n] = value[i];
    n += accept[i];
  }
  const std::size_t take = std::min(n, static_cast<std::size_t>(kN - ctr));
  std::memcpy(a.c + ctr, kept, take * sizeof(std::int32_t));
  secure_wipe(value, sizeof value);
  secure_wipe(kept, sizeof kept);
  return ctr + static_cast<int>(take);
}

// Lane indices that move the accepted lanes of an 8-bit mask to the front, in order.
struct CompressTable {
  alignas(32) std::uint32_t idx[256][8];
};
const CompressTable& compress_table() {
  static const CompressTable t = [] {
    CompressTable c{};
    for (int m = 0; m < 256; ++m) {
      int n = 0;
      for (int i = 0; i < 8; ++i) {
        if ((m >> i) & 1) c.idx[m][n++] = static_cast<std::uint32_t>(i);
      }
    }
    return c;
  }();
  return t;
}

// parse_half_bytes with AVX2, eight nibbles at a time: the acceptance masks of the whole
// block are computed and made public first, then each group's accepted values are moved to
// the front with one permute and appended.
__attribute__((target("avx2,popcnt"))) int parse_half_bytes_avx2(Poly& a, int ctr, int eta, const std::uint8_t* buf,
                                                                 std::size_t len) {
  constexpr std::size_t kGroups = 2 * kShake256Rate / 8;
  static_assert(kShake256Rate % 4 == 0);
  const std::size_t groups = len / 4;
  const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  const __m256i nibble = _mm256_set1_epi32(0x0F);
  const __m256i bound = _mm256_set1_epi32(eta == 2 ? 15 : 9);
  auto nibbles = [&](std::size_t g) __attribute__((target("avx2"), always_inline)) {
    std::uint32_t word;
    std::memcpy(&word, buf + 4 * g, 4);
    return _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(word)), shifts), nibble);
  };
  std::uint8_t accept[kGroups];
  for (std::size_t g = 0; g < groups; ++g) {
    accept[g] = static_cast<std::uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bound, nibbles(g)))));
  }
  ct::declassify(accept, groups);
  const CompressTable& table = compress_table();
  alignas(32) std::int32_t kept[2 * kShake256Rate + 8];
  std::size_t n = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const __m256i b = nibbles(g);
    __m256i v;
    if (eta == 2) {
      // 2 - (b mod 5), b mod 5 = b - 5 * floor(b * 205 / 1024) for b < 15.
      const __m256i q5 = _mm256_srli_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(205)), 10);
      v = _mm256_sub_epi32(_mm256_set1_epi32(2), _mm256_sub_epi32(b, _mm256_mullo_epi32(q5, _mm256_set1_epi32(5))));
    } else {
      v = _mm256_sub_epi32(_mm256_set1_epi32(4), b);
    }
    const __m256i perm = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.idx[accept[g]]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept + n), _mm256_permutevar8x32_epi32(v, perm));
    n += static_cast<std::size_t>(__builtin_popcount(accept[g]));
  }
  const std::size_t take = std::min(n, static_cast<std::size_t>(kN - ctr));
  std::memcpy(a.c + ctr, kept, take * sizeof(std::int32_t));
  secure_wipe(kept, sizeof kept);
  return ctr + static_cast<int>(take);
}

}  // namespace

void rej_ntt_poly_vartime(Poly& a, const std::uint8_t seed[34]) {
  keccak::Shake128 g;
  g.absorb({seed, 34});
  std::uint8_t buf[5 * kShake128Rate];
  g.squeeze_blocks(buf, 5);
  int ctr = parse_three_bytes_vartime(a, 0, buf, sizeof buf);
  while (ctr < kN) {
    g.squeeze_blocks(buf, 1);
    ctr = parse_three_bytes_vartime(a, ctr, buf, kShake128Rate);
  }
}

void rej_bounded_poly(Poly& a, int eta, const std::uint8_t seed[66]) {
  keccak::Shake256 h;
  h.absorb({seed, 66});
  std::uint8_t buf[kShake256Rate];
  int ctr = 0;
  while (ctr < kN) {
    h.squeeze_blocks(buf, 1);
    ctr = parse_half_bytes(a, ctr, eta, buf, sizeof buf);
  }
  secure_wipe(buf, sizeof buf);
}

void expand_mask_poly(Poly& y, int z_bits, std::int32_t gamma1, const std::uint8_t seed[66]) {
  keccak::Shake256 h;
  h.absorb({seed, 66});
  std::uint8_t buf[5 * kShake256Rate];  // 32 * 20 = 640 bytes at most
  h.squeeze_blocks(buf, 5);
  if (z_bits == 18) {
    bit_unpack<18>(y, buf, gamma1);
  } else {
    bit_unpack<20>(y, buf, gamma1);
  }
  secure_wipe(buf, sizeof buf);
}

namespace {

bool use_avx2_swap() { return active_backend() == Backend::Avx2; }

// c[i] = c[j]; c[j] = s for a secret j <= i, eight positions at a time over the whole
// polynomial (positions above i are still zero and are never j, so they stay zero).
__attribute__((target("avx2"))) void swap_in_avx2(Poly& c, int i, std::uint32_t j, std::int32_t s) {
  const __m256i jv = _mm256_set1_epi32(static_cast<std::int32_t>(j));
  const __m256i step = _mm256_set1_epi32(8);
  __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i acc = _mm256_setzero_si256();
  for (int b = 0; b < kN; b += 8) {
    const __m256i m = _mm256_cmpeq_epi32(k, jv);
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.c + b));
    acc = _mm256_or_si256(acc, _mm256_and_si256(v, m));
    _mm256_store_si256(reinterpret_cast<__m256i*>(c.c + b), _mm256_blendv_epi8(v, _mm256_set1_epi32(s), m));
    k = _mm256_add_epi32(k, step);
  }
  // Horizontal OR: the old c[j] (exactly one lane matched).
  __m128i x = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0xB1));
  const std::int32_t cj = _mm_cvtsi128_si32(x);
  // When j == i the new c[i] is s, which the blend already wrote.
  const std::int32_t same = -static_cast<std::int32_t>(((static_cast<std::uint32_t>(i) ^ j) - 1) >> 31);
  c.c[i] = (s & same) | (cj & ~same);
}

// The shared part of SampleInBall: 8 bytes of signs, then tau positions.
template <bool kSecret>
void sample_in_ball_impl(Poly& c, std::span<const std::uint8_t> c_tilde, int tau) {
  keccak::Shake256 h;
  h.absorb(c_tilde);
  std::uint8_t buf[kShake256Rate];
  h.squeeze_blocks(buf, 1);
  std::uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= std::uint64_t{buf[i]} << (8 * i);
  std::size_t pos = 8;
  std::memset(c.c, 0, sizeof c.c);
  for (int i = kN - tau; i < kN; ++i) {
    std::uint32_t j;
    for (;;) {
      if (pos == kShake256Rate) {
        h.squeeze_blocks(buf, 1);
        pos = 0;
      }
      j = buf[pos++];
      if constexpr (kSecret) {
        // Whether this byte is rejected is made public; j itself is not.
        std::uint8_t reject = static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) - j) >> 31);
        ct::declassify(&reject, 1);
        if (!reject) break;
      } else {
        if (j <= static_cast<std::uint32_t>(i)) break;
      }
    }
    const std::int32_t s = 1 - 2 * static_cast<std::int32_t>(signs & 1);
    signs >>= 1;
    if constexpr (kSecret) {
      // c[i] = c[j]; c[j] = s, touching every position up to i so the index stays hidden.
      if (use_avx2_swap()) {
        swap_in_avx2(c, i, j, s);
        continue;
      }
      std::int32_t cj = 0;
      for (int k = 0; k <= i; ++k) {
        const std::int32_t m = -static_cast<std::int32_t>(((static_cast<std::uint32_t>(k) ^ j) - 1) >> 31);
        cj |= c.c[k] & m;
      }
      c.c[i] = cj;
      for (int k = 0; k <= i; ++k) {
        const std::int32_t m = -static_cast<std::int32_t>(((static_cast<std::uint32_t>(k) ^ j) - 1) >> 31);
        c.c[k] = (s & m) | (c.c[k] & ~m);
      }
    } else {
      c.c[i] = c.c[j];
      c.c[j] = s;
    }
  }
  if constexpr (kSecret) {
    secure_wipe(buf, sizeof buf);
    secure_wipe(&signs, sizeof signs);
  }
}

}  // namespace

void sample_in_ball(Poly& c, std::span<const std::uint8_t> c_tilde, int tau) {
  sample_in_ball_impl<true>(c, c_tilde, tau);
}

void sample_in_ball_vartime(Poly& c, std::span<const std::uint8_t> c_tilde, int tau) {
  sample_in_ball_impl<false>(c, c_tilde, tau);
}

namespace {

// Up to four streams of one sampler share a 4-way sponge. Lanes past `count` repeat the
// last real seed and write into a scratch polynomial.
struct Lanes {
  Poly* out[4];
  const std::uint8_t* seed[4];
  Poly scratch;

  Lanes(Poly* const* polys, const std::uint8_t* const* seeds, int count) {
    for (int i = 0; i < 4; ++i) {
      out[i] = i < count ? polys[i] : &scratch;
      seed[i] = seeds[i < count ? i : count - 1];
    }
  }
  ~Lanes() { secure_wipe(&scratch, sizeof scratch); }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;
};

// FIPS 204, Algorithm 30 (RejNTTPoly) on four seeds at once.
void rej_ntt_poly_x4_vartime(Poly* const* polys, const std::uint8_t* const* seeds, int count) {
  Lanes l(polys, seeds, count);
  keccak::Shake128x4 g;
  g.absorb(l.seed[0], l.seed[1], l.seed[2], l.seed[3], 34);
  alignas(32) std::uint8_t buf[4][5 * kShake128Rate];
  g.squeeze_blocks(buf[0], buf[1], buf[2], buf[3], 5);
  int ctr[4];
  for (int i = 0; i < 4; ++i) ctr[i] = parse_three_bytes_avx2_vartime(*l.out[i], 0, buf[i], sizeof buf[i]);
  while (ctr[0] < kN || ctr[1] < kN || ctr[2] < kN || ctr[3] < kN) {
    g.squeeze_blocks(buf[0], buf[1], buf[2], buf[3], 1);
    for (int i = 0; i < 4; ++i) ctr[i] = parse_three_bytes_vartime(*l.out[i], ctr[i], buf[i], kShake128Rate);
  }
}

// FIPS 204, Algorithm 31 (RejBoundedPoly) on four seeds at once.
void rej_bounded_poly_x4(Poly* const* polys, int eta, const std::uint8_t* const* seeds, int count) {
  Lanes l(polys, seeds, count);
  keccak::Shake256x4 h;
  h.absorb(l.seed[0], l.seed[1], l.seed[2], l.seed[3], 66);
  alignas(32) std::uint8_t buf[4][kShake256Rate];
  int ctr[4] = {0, 0, 0, 0};
  while (ctr[0] < kN || ctr[1] < kN || ctr[2] < kN || ctr[3] < kN) {
    h.squeeze_blocks(buf[0], buf[1], buf[2], buf[3], 1);
    for (int i = 0; i < 4; ++i) ctr[i] = parse_half_bytes_avx2(*l.out[i], ctr[i], eta, buf[i], kShake256Rate);
  }
  secure_wipe(buf, sizeof buf);
}

// FIPS 204, Algorithm 34 (ExpandMask) for four polynomials at once.
void expand_mask_x4(Poly* const* polys, int z_bits, std::int32_t gamma1, const std::uint8_t* const* seeds, int count) {
  Lanes l(polys, seeds, count);
  keccak::Shake256x4 h;
  h.absorb(l.seed[0], l.seed[1], l.seed[2], l.seed[3], 66);
  alignas(32) std::uint8_t buf[4][5 * kShake256Rate];
  h.squeeze_blocks(buf[0], buf[1], buf[2], buf[3], 5);
  for (int i = 0; i < 4; ++i) {
    if (z_bits == 18) {
      bit_unpack<18>(*l.out[i], buf[i], gamma1);
    } else {
      bit_unpack<20>(*l.out[i], buf[i], gamma1);
    }
  }
  secure_wipe(buf, sizeof buf);
}

// The 4-way sponges run where the fast kernels do; the portable backend keeps one sponge
// per polynomial, the plain reading of the standard that the fast path is tested against.
bool use_x4() { return active_backend() == Backend::Avx2; }

}  // namespace

template <int K, int L>
void expand_a(Poly (&a)[K][L], const std::uint8_t rho[32]) {
  constexpr int kCount = K * L;
  std::uint8_t seeds[kCount][34];
  Poly* polys[kCount];
  for (int r = 0; r < K; ++r) {
    for (int s = 0; s < L; ++s) {
      std::uint8_t* seed = seeds[r * L + s];
      std::memcpy(seed, rho, 32);
      seed[32] = static_cast<std::uint8_t>(s);
      seed[33] = static_cast<std::uint8_t>(r);
      polys[r * L + s] = &a[r][s];
    }
  }
  if (!use_x4()) {
    for (int i = 0; i < kCount; ++i) rej_ntt_poly_vartime(*polys[i], seeds[i]);
    return;
  }
  for (int i = 0; i < kCount; i += 4) {
    const int n = std::min(4, kCount - i);
    if (n == 1) {
      rej_ntt_poly_vartime(*polys[i], seeds[i]);
      continue;
    }
    const std::uint8_t* s4[4];
    for (int j = 0; j < n; ++j) s4[j] = seeds[i + j];
    rej_ntt_poly_x4_vartime(polys + i, s4, n);
  }
}

template <int K, int L>
void expand_s(Poly (&s1)[L], Poly (&s2)[K], int eta, const std::uint8_t rho_prime[64]) {
  constexpr int kCount = L + K;
  std::uint8_t seeds[kCount][66];
  Poly* polys[kCount];
  for (int r = 0; r < kCount; ++r) {
    std::memcpy(seeds[r], rho_prime, 64);
    seeds[r][64] = static_cast<std::uint8_t>(r);
    seeds[r][65] = 0;
    polys[r] = r < L ? &s1[r] : &s2[r - L];
  }
  if (!use_x4()) {
    for (int i = 0; i < kCount; ++i) rej_bounded_poly(*polys[i], eta, seeds[i]);
  } else {
    for (int i = 0; i < kCount; i += 4) {
      const int n = std::min(4, kCount - i);
      const std::uint8_t* s4[4];
      for (int j = 0; j < n; ++j) s4[j] = seeds[i + j];
      if (n == 1) {
        rej_bounded_poly(*polys[i], eta, seeds[i]);
      } else {
        rej_bounded_poly_x4(polys + i, eta, s4, n);
      }
    }
  }
  secure_wipe(seeds, sizeof seeds);
}

template <int L>
void expand_mask(Poly (&y)[L], int z_bits, std::int32_t gamma1, const std::uint8_t rho_pp[64], std::uint16_t kappa) {
  std::uint8_t seeds[L][66];
  Poly* polys[L];
  for (int r = 0; r < L; ++r) {
    std::memcpy(seeds[r], rho_pp, 64);
    const auto n = static_cast<std::uint16_t>(kappa + r);
    seeds[r][64] = static_cast<std::uint8_t>(n);
    seeds[r][65] = static_cast<std::uint8_t>(n >> 8);
    polys[r] = &y[r];
  }
  if (!use_x4()) {
    for (int i = 0; i < L; ++i) expand_mask_poly(*polys[i], z_bits, gamma1, seeds[i]);
  } else {
    for (int i = 0; i < L; i += 4) {
      const int n = std::min(4, L - i);
      const std::uint8_t* s4[4];
      for (int j = 0; j < n; ++j) s4[j] = seeds[i + j];
      if (n == 1) {
        expand_mask_poly(*polys[i], z_bits, gamma1, seeds[i]);
      } else {
        expand_mask_x4(polys + i, z_bits, gamma1, s4, n);
      }
    }
  }
  secure_wipe(seeds, sizeof seeds);
}

template void expand_a<4, 4>(Poly (&)[4][4], const std::uint8_t*);
template void expand_a<6, 5>(Poly (&)[6][5], const std::uint8_t*);
template void expand_a<8, 7>(Poly (&)[8][7], const std::uint8_t*);
template void expand_s<4, 4>(Poly (&)[4], Poly (&)[4], int, const std::uint8_t*);
template void expand_s<6, 5>(Poly (&)[5], Poly (&)[6], int, const std::uint8_t*);
template void expand_s<8, 7>(Poly (&)[7], Poly (&)[8], int, const std::uint8_t*);
template void expand_mask<4>(Poly (&)[4], int, std::int32_t, const std::uint8_t*, std::uint16_t);
template void expand_mask<5>(Poly (&)[5], int, std::int32_t, const std::uint8_t*, std::uint16_t);
template void expand_mask<7>(Poly (&)[7], int, std::int32_t, const std::uint8_t*, std::uint16_t);

}  // namespace ostrel::mldsa
