// AVX2 kernels for the byte side of ML-KEM: compression with ByteEncode_d, ByteDecode_d with
// decompression, ByteEncode_12 / ByteDecode_12, the centred binomial noise and the rejection
// step of SampleNTT. Each gives exactly the bytes or coefficients of its portable twin and
// touches exactly the same input and output bytes (loads and stores never run past the
// buffers). Only the rejection sampler branches on its data, which is the public matrix seed
// expansion.

#include <immintrin.h>

#include <array>
#include <cstring>

#include "mlkem/poly.hpp"
#include "mlkem/sampling.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mlkem::avx2 {
namespace {

#define OSTREL_AVX2 __attribute__((target("avx2,popcnt")))
#define OSTREL_AVX2_INLINE __attribute__((target("avx2,popcnt"), always_inline)) inline

OSTREL_AVX2_INLINE __m256i load(const std::int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
OSTREL_AVX2_INLINE void store(std::int16_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
OSTREL_AVX2_INLINE __m128i loadu128(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OSTREL_AVX2_INLINE void storeu128(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Two 16-byte loads into the two halves: bytes [0, 16) of `lo` and [0, 16) of `hi`.
OSTREL_AVX2_INLINE __m256i load_halves(const std::uint8_t* lo, const std::uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(loadu128(lo)), loadu128(hi), 1);
}

// to_unsigned(barrett_reduce(a)) per element: [0, q) for any int16.
OSTREL_AVX2_INLINE __m256i canonical(__m256i a) {
  __m256i t = _mm256_mulhi_epi16(a, _mm256_set1_epi16(20159));
  t = _mm256_mulhrs_epi16(t, _mm256_set1_epi16(32));  // (t + 512) >> 10
  t = _mm256_sub_epi16(a, _mm256_mullo_epi16(t, _mm256_set1_epi16(kQ)));
  return _mm256_add_epi16(t, _mm256_and_si256(_mm256_srai_epi16(t, 15), _mm256_set1_epi16(kQ)));
}

// FIPS 203, Section 4.2.1 (Compress_d) of x in [0, q): floor((x * 2^(d+1) + q) / 2q) mod 2^d.
// A 16-bit estimate
// x * M / 2^12 with M = round(2^(12+d) / q) is never above the true quotient and at most one
// below it (the tests check every x), so one step on the exact remainder, computed mod 2^16
// where it lies in [0, 4q), finishes it.
template <int D>
OSTREL_AVX2_INLINE __m256i compress(__m256i x) {
  constexpr int kM = ((1 << (12 + D)) + kQ / 2) / kQ;
  __m256i y = _mm256_mulhi_epu16(_mm256_slli_epi16(x, 4), _mm256_set1_epi16(kM));
  const __m256i r = _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(x, D + 1), _mm256_set1_epi16(kQ)),
                                     _mm256_mullo_epi16(y, _mm256_set1_epi16(2 * kQ)));
  y = _mm256_sub_epi16(y, _mm256_cmpgt_epi16(r, _mm256_set1_epi16(2 * kQ - 1)));
  return _mm256_and_si256(y, _mm256_set1_epi16((1 << D) - 1));
}

// FIPS 203, Section 4.2.1 (Decompress_d) of d-bit values already shifted left by 15 - d:
// round(y * q / 2^d), as
// (y * 2^(15-d) * q + 2^14) >> 15.
OSTREL_AVX2_INLINE __m256i decompress_shifted(__m256i y_shifted) {
  return _mm256_mulhrs_epi16(y_shifted, _mm256_set1_epi16(kQ));
}

// FIPS 203, Algorithm 5 (ByteEncode_1) of Compress_1: one bit per coefficient, gathered by
// MOVMSKB.
OSTREL_AVX2_INLINE void compress_encode1(std::uint8_t* out, const Poly& p) {
  for (int j = 0; j < kN; j += 32) {
    const __m256i a = _mm256_slli_epi16(compress<1>(canonical(load(p.c.data() + j))), 15);
    const __m256i b = _mm256_slli_epi16(compress<1>(canonical(load(p.c.data() + j + 16))), 15);
    // Saturating packs keep the sign bits; the qword permute undoes the per-half packing.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    std::memcpy(out + j / 8, &bits, 4);
  }
}

// FIPS 203, Algorithm 5 (ByteEncode_4) of Compress_4: 64 coefficients to 32 bytes.
OSTREL_AVX2_INLINE void compress_encode4(std::uint8_t* out, const Poly& p) {
  const __m256i nibbles = _mm256_set1_epi16(0x1001);  // byte weights 1, 16
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int j = 0; j < kN; j += 64) {
    __m256i y[4];
    for (int r = 0; r < 4; ++r) y[r] = compress<4>(canonical(load(p.c.data() + j + 16 * r)));
    const __m256i a = _mm256_maddubs_epi16(_mm256_packus_epi16(y[0], y[1]), nibbles);
    const __m256i b = _mm256_maddubs_epi16(_mm256_packus_epi16(y[2], y[3]), nibbles);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j / 2), packed);
  }
}

// FIPS 203, Algorithm 5 (ByteEncode_10) of Compress_10.
// Sixteen 10-bit values to 20 bytes: pairs into 20-bit dwords, dword pairs into 40-bit
// qwords, and five bytes of each qword gathered per 128-bit half.
OSTREL_AVX2_INLINE void compress_encode10(std::uint8_t* out, const Poly& p) {
  const __m256i pair = _mm256_set1_epi32(1 | (1 << 26));
  const __m256i low20 = _mm256_set1_epi64x(0xFFFFF);
  const __m256i gather = _mm256_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 8,
                                          9, 10, 11, 12, -1, -1, -1, -1, -1, -1);
  for (int g = 0; g < kN / 16; ++g) {
    const __m256i y = compress<10>(canonical(load(p.c.data() + 16 * g)));
    const __m256i w = _mm256_madd_epi16(y, pair);
    const __m256i q = _mm256_or_si256(_mm256_and_si256(w, low20), _mm256_andnot_si256(low20, _mm256_srli_epi64(w, 12)));
    const __m256i bytes = _mm256_shuffle_epi8(q, gather);
    std::uint8_t* dst = out + 20 * g;
    storeu128(dst, _mm256_castsi256_si128(bytes));
    const __m128i hi = _mm256_extracti128_si256(bytes, 1);
    if (g + 1 < kN / 16) {
      // Its last six bytes are overwritten by the next group.
      storeu128(dst + 10, hi);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 10), hi);
      const auto tail = static_cast<std::uint16_t>(_mm_extract_epi16(hi, 4));
      std::memcpy(dst + 18, &tail, 2);
    }
  }
}

// FIPS 203, Algorithm 5 (ByteEncode_d) of Compress_d for d = 5 and 11 (ML-KEM-1024 only):
// compression in vectors, packing of eight values into
// d bytes in scalar code.
template <int D>
OSTREL_AVX2_INLINE void compress_encode_scalar_pack(std::uint8_t* out, const Poly& p) {
  alignas(32) std::int16_t y[kN];
  for (int j = 0; j < kN; j += 16) store(y + j, compress<D>(canonical(load(p.c.data() + j))));
  for (int g = 0; g < kN / 8; ++g) {
    unsigned __int128 acc = 0;
    for (int i = 0; i < 8; ++i) acc |= static_cast<unsigned __int128>(static_cast<std::uint16_t>(y[8 * g + i])) << (D * i);
    std::memcpy(out + D * g, &acc, D);
  }
  // The values come from a message-dependent polynomial.
  secure_wipe(y, sizeof(y));
}

// FIPS 203, Algorithm 6 (ByteDecode_1) and Decompress_1: each bit to 0 or (q + 1) / 2.
OSTREL_AVX2_INLINE void decode_decompress1(Poly& p, const std::uint8_t* in) {
  const __m256i spread_lo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1,
                                             -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
  const __m256i spread_hi = _mm256_add_epi8(spread_lo, _mm256_set1_epi16(2));
  const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i half_q = _mm256_set1_epi16((kQ + 1) / 2);
  for (int j = 0; j < kN; j += 32) {
    std::int32_t bits;
    std::memcpy(&bits, in + j / 8, 4);
    const __m256i v = _mm256_set1_epi32(bits);
    for (int h = 0; h < 2; ++h) {
      const __m256i w = _mm256_and_si256(_mm256_shuffle_epi8(v, h == 0 ? spread_lo : spread_hi), bit);
      store(p.c.data() + j + 16 * h, _mm256_and_si256(_mm256_cmpeq_epi16(w, bit), half_q));
    }
  }
}

// FIPS 203, Algorithm 6 (ByteDecode_4) and Decompress_4: eight bytes per 16 coefficients.
OSTREL_AVX2_INLINE void decode_decompress4(Poly& p, const std::uint8_t* in) {
  const __m256i spread = _mm256_setr_epi8(0, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1, 4, -1, 4, -1, 5, -1,
                                          5, -1, 6, -1, 6, -1, 7, -1, 7, -1);
  // Low nibble shifted to bits 11..14, high nibble likewise.
  const __m256i shift = _mm256_setr_epi16(2048, 128, 2048, 128, 2048, 128, 2048, 128, 2048, 128, 2048, 128, 2048, 128,
                                          2048, 128);
  const __m256i mask = _mm256_set1_epi16(0x7800);
  for (int j = 0; j < kN; j += 16) {
    const __m256i v = _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + j / 2)));
    const __m256i y = _mm256_and_si256(_mm256_mullo_epi16(_mm256_shuffle_epi8(v, spread), shift), mask);
    store(p.c.data() + j, decompress_shifted(y));
  }
}

// FIPS 203, Algorithm 6 (ByteDecode_10) and Decompress_10.
// Twenty bytes to sixteen 10-bit values: the low half reads bytes [0, 16), the high half
// [4, 20), so value i of each half starts at byte 10i/8 (plus 6 in the high half) and bit
// 10i mod 8; a multiplication moves its bits to 6..15.
OSTREL_AVX2_INLINE void decode_decompress10(Poly& p, const std::uint8_t* in) {
  const __m256i window = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9, 6, 7, 7, 8, 8, 9, 9, 10, 11,
                                          12, 12, 13, 13, 14, 14, 15);
  const __m256i shift = _mm256_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1);
  const __m256i mask = _mm256_set1_epi16(0x7FE0);
  for (int g = 0; g < kN / 16; ++g) {
    const __m256i v = load_halves(in + 20 * g, in + 20 * g + 4);
    const __m256i w = _mm256_mullo_epi16(_mm256_shuffle_epi8(v, window), shift);
    store(p.c.data() + 16 * g, decompress_shifted(_mm256_and_si256(_mm256_srli_epi16(w, 1), mask)));
  }
}

}  // namespace

// FIPS 203, Algorithm 5 (ByteEncode_d) of Compress_d, d in {1, 4, 5, 10, 11}.
OSTREL_AVX2 void compress_encode(std::uint8_t* out, const Poly& p, int d) noexcept {
  switch (d) {
    case 1:
      return compress_encode1(out, p);
    case 4:
      return compress_encode4(out, p);
    case 5:
      return compress_encode_scalar_pack<5>(out, p);
    case 10:
      return compress_encode10(out, p);
    default:
      return compress_encode_scalar_pack<11>(out, p);
  }
}

// FIPS 203, Algorithm 6 (ByteDecode_d) and Decompress_d, d in {1, 4, 5, 10, 11}.
OSTREL_AVX2 void decode_decompress(Poly& p, const std::uint8_t* in, int d) noexcept {
  switch (d) {
    case 1:
      return decode_decompress1(p, in);
    case 4:
      return decode_decompress4(p, in);
    case 10:
      return decode_decompress10(p, in);
    default:
      // d = 5 and 11 (ML-KEM-1024) straddle byte pairs unevenly; the scalar code serves them.
      return portable::decode_decompress(p, in, d);
  }
}

// FIPS 203, Algorithm 5 (ByteEncode_12). Sixteen values to 24 bytes: pairs into 24-bit
// dwords, three bytes of each gathered per 128-bit half.
OSTREL_AVX2 void encode12(std::uint8_t* out, const Poly& p) noexcept {
  const __m256i pair = _mm256_set1_epi32(1 | (1 << 28));
  const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i q = _mm256_set1_epi16(kQ);
  for (int g = 0; g < kN / 16; ++g) {
    const __m256i a = load(p.c.data() + 16 * g);
    const __m256i x = _mm256_add_epi16(a, _mm256_and_si256(_mm256_srai_epi16(a, 15), q));
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_madd_epi16(x, pair), gather);
    std::uint8_t* dst = out + 24 * g;
    storeu128(dst, _mm256_castsi256_si128(bytes));
    const __m128i hi = _mm256_extracti128_si256(bytes, 1);
    if (g + 1 < kN / 16) {
      storeu128(dst + 12, hi);  // its last four bytes are overwritten by the next group
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), hi);
      const auto tail = static_cast<std::uint32_t>(_mm_extract_epi32(hi, 2));
      std::memcpy(dst + 20, &tail, 4);
    }
  }
}

namespace {

// FIPS 203, Algorithm 6 (ByteDecode_12) of 24 bytes, also the candidates of Algorithm 7
// (SampleNTT), steps 3 to 5: sixteen 12-bit values; the low half reads bytes [0, 16), the
// high half [8, 24).
OSTREL_AVX2_INLINE __m256i unpack12(const std::uint8_t* in) {
  const __m256i window = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 4, 5, 5, 6, 7, 8, 8, 9, 10,
                                          11, 11, 12, 13, 14, 14, 15);
  const __m256i shift = _mm256_setr_epi16(16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1);
  const __m256i w = _mm256_shuffle_epi8(load_halves(in, in + 8), window);
  return _mm256_srli_epi16(_mm256_mullo_epi16(w, shift), 4);
}

}  // namespace

// FIPS 203, Algorithm 6 (ByteDecode_12).
OSTREL_AVX2 void decode12(Poly& p, const std::uint8_t* in) noexcept {
  for (int g = 0; g < kN / 16; ++g) store(p.c.data() + 16 * g, unpack12(in + 24 * g));
}

// FIPS 203, Algorithm 8 (SamplePolyCBD_eta), eta in {2, 3}.
OSTREL_AVX2 void sample_poly_cbd(Poly& p, const std::uint8_t* in, int eta) noexcept {
  if (eta == 2) {
    // Per byte: two 4-bit fields, one coefficient each (sum of two bits minus the next two).
    const __m256i m55 = _mm256_set1_epi8(0x55);
    const __m256i m0f = _mm256_set1_epi8(0x0F);
    // Field n -> (n & 3) - (n >> 2), by a register lookup (no memory index).
    const __m256i diff = _mm256_setr_epi8(0, 1, 2, 3, -1, 0, 1, 2, -2, -1, 0, 1, -3, -2, -1, 0, 0, 1, 2, 3, -1, 0, 1, 2,
                                          -2, -1, 0, 1, -3, -2, -1, 0);
    for (int j = 0; j < kN; j += 64) {
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j / 2));
      const __m256i d = _mm256_add_epi8(_mm256_and_si256(t, m55), _mm256_and_si256(_mm256_srli_epi16(t, 1), m55));
      const __m256i lo = _mm256_and_si256(d, m0f);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(d, 4), m0f);
      const __m256i a = _mm256_shuffle_epi8(diff, _mm256_unpacklo_epi8(lo, hi));  // j..j+15 | j+32..j+47
      const __m256i b = _mm256_shuffle_epi8(diff, _mm256_unpackhi_epi8(lo, hi));  // j+16.. | j+48..
      store(p.c.data() + j, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(a)));
      store(p.c.data() + j + 16, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(b)));
      store(p.c.data() + j + 32, _mm256_cvtepi8_epi16(_mm256_extracti128_si256(a, 1)));
      store(p.c.data() + j + 48, _mm256_cvtepi8_epi16(_mm256_extracti128_si256(b, 1)));
    }
  } else {
    // Three bytes per dword, four 6-bit fields each; the fields are then spread one per byte.
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7, 8, 9,
                                            -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i m249 = _mm256_set1_epi32(0x00249249);
    const __m256i m7 = _mm256_set1_epi8(7);
    for (int j = 0; j < kN; j += 32) {
      const std::uint8_t* src = in + 3 * j / 4;
      const __m256i t = _mm256_shuffle_epi8(load_halves(src, src + 8), gather);
      const __m256i d = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_and_si256(t, m249), _mm256_and_si256(_mm256_srli_epi32(t, 1), m249)),
          _mm256_and_si256(_mm256_srli_epi32(t, 2), m249));
      const __m256i e = _mm256_or_si256(_mm256_and_si256(d, _mm256_set1_epi32(0xFFF)),
                                        _mm256_and_si256(_mm256_slli_epi32(d, 4), _mm256_set1_epi32(0x0FFF0000)));
      const __m256i f = _mm256_or_si256(_mm256_and_si256(e, _mm256_set1_epi16(0x3F)),
                                        _mm256_and_si256(_mm256_slli_epi16(e, 2), _mm256_set1_epi16(0x3F00)));
      const __m256i c =
          _mm256_sub_epi8(_mm256_and_si256(f, m7), _mm256_and_si256(_mm256_srli_epi16(f, 3), m7));
      store(p.c.data() + j, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(c)));
      store(p.c.data() + j + 16, _mm256_cvtepi8_epi16(_mm256_extracti128_si256(c, 1)));
    }
  }
}

namespace {

// For each 8-bit acceptance mask, the byte shuffle that moves the accepted 16-bit values of
// one 128-bit half to its front, in order.
struct CompactTable {
  alignas(16) std::array<std::array<std::uint8_t, 16>, 256> idx;
};
constexpr CompactTable make_compact_table() {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int i = 0; i < 8; ++i) {
      if ((m >> i) & 1) {
        t.idx[static_cast<std::size_t>(m)][static_cast<std::size_t>(2 * n)] = static_cast<std::uint8_t>(2 * i);
        t.idx[static_cast<std::size_t>(m)][static_cast<std::size_t>(2 * n + 1)] = static_cast<std::uint8_t>(2 * i + 1);
        ++n;
      }
    }
    for (int k = 2 * n; k < 16; ++k) t.idx[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] = 0x80;
  }
  return t;
}
constexpr CompactTable kCompact = make_compact_table();

}  // namespace

// FIPS 203, Algorithm 7 (SampleNTT), steps 3 to 11: sixteen candidates at a time, the
// accepted ones moved to the front of each half by a byte shuffle from the table.
OSTREL_AVX2 unsigned rej_uniform_vartime(std::int16_t* out, unsigned have, const std::uint8_t* buf,
                                         std::size_t len) noexcept {
  const __m256i q = _mm256_set1_epi16(kQ);
  std::size_t pos = 0;
  // Sixteen candidates per round while sixteen more values still fit.
  while (have + 16 <= kN && pos + 24 <= len) {
    const __m256i v = unpack12(buf + pos);
    pos += 24;
    const __m256i good = _mm256_cmpgt_epi16(q, v);
    const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(good, good)));
    const std::uint32_t lo = bits & 0xFF;
    const std::uint32_t hi = (bits >> 16) & 0xFF;
    const __m128i lo_idx = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.idx[lo].data()));
    const __m128i hi_idx = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.idx[hi].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + have), _mm_shuffle_epi8(_mm256_castsi256_si128(v), lo_idx));
    have += static_cast<unsigned>(_mm_popcnt_u32(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + have), _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1), hi_idx));
    have += static_cast<unsigned>(_mm_popcnt_u32(hi));
  }
  return portable::rej_uniform_vartime(out, have, buf + pos, len - pos);
}

}  // namespace ostrel::mlkem::avx2
