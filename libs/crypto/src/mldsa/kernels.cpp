/*
 * Implements the per-coefficient signing and verification steps twice, as scalar loops and as AVX2
 * loops over eight 32-bit lanes, with public entry points that choose one on every call from
 * active_backend(). The AVX2 code rebuilds freeze and decompose in vector form so it can work
 * without the scalar rounding helpers. Each bound check ORs per-coefficient masks into one
 * accumulator and turns it into 0 or 1 only at the end, so no branch depends on a coefficient.
 * Templates over Gamma2 are instantiated here only for kG32 and kG88, with the AVX2 versions
 * supplied as explicit specializations that carry the target attribute.
 */
#include "mldsa/kernels.hpp"

#include <immintrin.h>

#include "mldsa/rounding.hpp"

// Lets single functions use AVX2 while the rest of the file is compiled without it; the
// always-inline helpers must be called only from functions that also target avx2, since they
// cannot be inlined into a caller without that target.
#define OSTREL_AVX2 __attribute__((target("avx2")))
#define OSTREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace ostrel::mldsa::kernels {
namespace {

// 1 when |a| >= bound, without a branch (a is a centred representative).
inline std::uint32_t exceeds(std::int32_t a, std::int32_t bound) {
  // bound - 1 - |a| turns negative exactly when |a| >= bound, and the shift keeps its sign bit;
  // with bound 10, a = -10 gives -1 and so 1, while a = 9 gives 0.
  return static_cast<std::uint32_t>(bound - 1 - abs_ct(a)) >> 31;
}

// The two Gamma2 values every template in this file is instantiated for.
constexpr std::int32_t kG32 = (kQ - 1) / 32;
constexpr std::int32_t kG88 = (kQ - 1) / 88;

}  // namespace

namespace portable {

template <std::int32_t Gamma2>
void high_bits(Poly& w1, const Poly& w) {
  for (int j = 0; j < kN; ++j) w1.c[j] = mldsa::high_bits<Gamma2>(w.c[j]);
}

template <std::int32_t Gamma2>
void use_hints(Poly& w1, const Poly& h, const Poly& w) {
  // Applies the scalar use_hint_vartime to each coefficient in turn.
  for (int j = 0; j < kN; ++j) w1.c[j] = use_hint_vartime<Gamma2>(h.c[j], w.c[j]);
}

std::uint32_t add_check_norm(Poly& z, const Poly& y, const Poly& cs1, std::int32_t bound) {
  std::uint32_t out = 0;
  for (int j = 0; j < kN; ++j) {
    z.c[j] = y.c[j] + cs1.c[j];
    // Flags are ORed in, so one coefficient out of bounds makes the result 1 without stopping the
    // loop.
    out |= exceeds(z.c[j], bound);
  }
  return out;
}

template <std::int32_t Gamma2>
std::uint32_t sub_check_low_bits(Poly& r, const Poly& w, const Poly& cs2, std::int32_t bound) {
  std::uint32_t out = 0;
  for (int j = 0; j < kN; ++j) {
    // The difference is brought into [0, q) before low_bits, which expects an input in that range.
    r.c[j] = freeze(w.c[j] - cs2.c[j]);
    out |= exceeds(low_bits<Gamma2>(r.c[j]), bound);
  }
  return out;
}

template <std::int32_t Gamma2>
std::uint32_t make_hints(Poly& h, const Poly& r, const Poly& ct0, std::uint32_t& ones) {
  std::uint32_t out = 0;
  for (int j = 0; j < kN; ++j) {
    // ct0 is checked against Gamma2 itself, while the hint compares the high parts of freeze(r +
    // ct0) and r.
    out |= exceeds(ct0.c[j], Gamma2);
    h.c[j] = make_hint<Gamma2>(freeze(r.c[j] + ct0.c[j]), r.c[j]);
    // Adds to ones rather than resetting it, so a caller summing over several polynomials must
    // zero it once beforehand.
    ones += static_cast<std::uint32_t>(h.c[j]);
  }
  return out;
}

}  // namespace portable

namespace avx2 {
namespace {

OSTREL_AVX2_INLINE __m256i load(const std::int32_t* p) {
  // An aligned load: the coefficient arrays must be 32-byte aligned, and steps of eight int32
  // values keep each address aligned.
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
OSTREL_AVX2_INLINE void store(std::int32_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// freeze() on eight lanes.
OSTREL_AVX2_INLINE __m256i freeze8(__m256i a) {
  const __m256i q = _mm256_set1_epi32(kQ);
  // t is a rounding shift estimate of a / q; subtracting t*q leaves a value near zero, and the
  // next line adds q to lanes still negative (srai by 31 gives all ones there).
  const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << 22)), 23);
  a = _mm256_sub_epi32(a, _mm256_mullo_epi32(t, q));
  return _mm256_add_epi32(a, _mm256_and_si256(_mm256_srai_epi32(a, 31), q));
}

// decompose() on eight lanes in [0, q): high and low parts.
template <std::int32_t Gamma2>
OSTREL_AVX2_INLINE void decompose8(__m256i a, __m256i& high, __m256i& low) {
  // (a + 127) >> 7 rounds a / 128 up, and the multiply and shift that follow produce the high part
  // without a division instruction.
  __m256i h = _mm256_srli_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(127)), 7);
  if constexpr (Gamma2 == kG32) {
    h = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(h, _mm256_set1_epi32(1025)), _mm256_set1_epi32(1 << 21)),
                          22);
    // Keeping the low four bits wraps the top quotient to 0, so the high part stays in 0..15.
    h = _mm256_and_si256(h, _mm256_set1_epi32(15));
  } else {
    h = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(h, _mm256_set1_epi32(11275)), _mm256_set1_epi32(1 << 23)), 24);
    // The mask is all ones where h exceeds 43, and h ^ (h & mask) sets those lanes to 0; for
    // example h = 44 becomes 0 and h = 43 is kept.
    h = _mm256_xor_si256(h, _mm256_and_si256(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(43), h), 31), h));
  }
  __m256i l = _mm256_sub_epi32(a, _mm256_mullo_epi32(h, _mm256_set1_epi32(2 * Gamma2)));
  // A low part above (q-1)/2, which appears when the high part wrapped to 0, has q subtracted to
  // give its centred negative form.
  l = _mm256_sub_epi32(
      l, _mm256_and_si256(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32((kQ - 1) / 2), l), 31),
                          _mm256_set1_epi32(kQ)));
  high = h;
  low = l;
}

// All ones in lanes with |a| >= bound.
OSTREL_AVX2_INLINE __m256i exceeds8(__m256i a, std::int32_t bound) {
  // Taking |a| first and comparing it with bound - 1 tests |a| >= bound using only a signed
  // greater-than.
  return _mm256_cmpgt_epi32(_mm256_abs_epi32(a), _mm256_set1_epi32(bound - 1));
}

// 1 when any lane of the accumulated mask is set (movemask, no branch).
OSTREL_AVX2_INLINE std::uint32_t any8(__m256i m) {
  const auto bits = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
  // movemask collects the sign bit of each lane, and bits | -bits has its top bit set exactly when
  // bits is non-zero; bits = 4 gives 1, bits = 0 gives 0.
  return (bits | (0u - bits)) >> 31;
}

}  // namespace

template <std::int32_t Gamma2>
OSTREL_AVX2_INLINE void high_bits_impl(Poly& w1, const Poly& w) {
  // Steps of eight assume kN is a multiple of 8; the low part is discarded.
  for (int j = 0; j < kN; j += 8) {
    __m256i h, l;
    decompose8<Gamma2>(load(w.c + j), h, l);
    store(w1.c + j, h);
  }
}

template <std::int32_t Gamma2>
OSTREL_AVX2_INLINE void use_hints_impl(Poly& w1, const Poly& h, const Poly& w) {
  // m is the number of distinct high parts, and the wrap at the end keeps each result in [0, m).
  constexpr std::int32_t m = (kQ - 1) / (2 * Gamma2);
  const __m256i zero = _mm256_setzero_si256();
  for (int j = 0; j < kN; j += 8) {
    __m256i high, low;
    decompose8<Gamma2>(load(w.c + j), high, low);
    // +1 when low > 0, -1 otherwise, and only where the hint is set.
    const __m256i up = _mm256_cmpgt_epi32(low, zero);
    __m256i d = _mm256_sub_epi32(_mm256_and_si256(up, _mm256_set1_epi32(2)), _mm256_set1_epi32(1));
    // 0 - hint is all ones for a hint of 1 and zero for 0, so hint coefficients must be exactly 0
    // or 1.
    d = _mm256_and_si256(d, _mm256_sub_epi32(zero, load(h.c + j)));
    __m256i r = _mm256_add_epi32(high, d);
    if constexpr (m == 16) {
      // With m = 16, masking wraps -1 to 15 and 16 to 0.
      r = _mm256_and_si256(r, _mm256_set1_epi32(15));
    } else {
      // Otherwise -1 becomes m - 1 by adding m to negative lanes, and the next line sets lanes
      // equal to m back to 0.
      r = _mm256_add_epi32(r, _mm256_and_si256(_mm256_srai_epi32(r, 31), _mm256_set1_epi32(m)));
      r = _mm256_sub_epi32(r, _mm256_and_si256(_mm256_cmpeq_epi32(r, _mm256_set1_epi32(m)), _mm256_set1_epi32(m)));
    }
    store(w1.c + j, r);
  }
}

// Not a template, so it takes the target attribute directly instead of through the specialization
// macro; the sum is not reduced, and both inputs are exact.
OSTREL_AVX2 std::uint32_t add_check_norm(Poly& z, const Poly& y, const Poly& cs1, std::int32_t bound) {
  __m256i bad = _mm256_setzero_si256();
  for (int j = 0; j < kN; j += 8) {
    const __m256i v = _mm256_add_epi32(load(y.c + j), load(cs1.c + j));
    store(z.c + j, v);
    bad = _mm256_or_si256(bad, exceeds8(v, bound));
  }
  return any8(bad);
}

template <std::int32_t Gamma2>
OSTREL_AVX2_INLINE std::uint32_t sub_check_low_bits_impl(Poly& r, const Poly& w, const Poly& cs2, std::int32_t bound) {
  __m256i bad = _mm256_setzero_si256();
  for (int j = 0; j < kN; j += 8) {
    // The frozen difference is in [0, q), as decompose8 requires, and only its low part is
    // checked.
    const __m256i v = freeze8(_mm256_sub_epi32(load(w.c + j), load(cs2.c + j)));
    store(r.c + j, v);
    __m256i h, l;
    decompose8<Gamma2>(v, h, l);
    bad = _mm256_or_si256(bad, exceeds8(l, bound));
  }
  return any8(bad);
}

template <std::int32_t Gamma2>
OSTREL_AVX2_INLINE std::uint32_t make_hints_impl(Poly& h, const Poly& r, const Poly& ct0, std::uint32_t& ones) {
  __m256i bad = _mm256_setzero_si256();
  __m256i count = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  for (int j = 0; j < kN; j += 8) {
    const __m256i rv = load(r.c + j);
    const __m256i c = load(ct0.c + j);
    bad = _mm256_or_si256(bad, exceeds8(c, Gamma2));
    __m256i h0, h1, l;
    decompose8<Gamma2>(rv, h0, l);
    // Requires r in [0, q), which holds for the output of sub_check_low_bits; both low parts are
    // thrown away.
    decompose8<Gamma2>(freeze8(_mm256_add_epi32(rv, c)), h1, l);
    // andnot leaves 1 in lanes whose two high parts differ and 0 elsewhere.
    const __m256i hint = _mm256_andnot_si256(_mm256_cmpeq_epi32(h0, h1), one);
    store(h.c + j, hint);
    count = _mm256_add_epi32(count, hint);
  }
  // Horizontal sum: the two 128-bit halves are added, 0x4E swaps the 64-bit halves, 0xB1 swaps
  // neighbouring lanes, and lane 0 ends with the total.
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  ones += static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
  return any8(bad);
}

// Explicit specializations carry the target attribute (an attribute on a template
// definition does not reach its explicit instantiations).
#define OSTREL_AVX2_KERNELS_FOR(G)                                                                           \
  template <>                                                                                               \
  OSTREL_AVX2 void use_hints<G>(Poly & w1, const Poly& h, const Poly& w) {                                  \
    use_hints_impl<G>(w1, h, w);                                                                            \
  }                                                                                                         \
  template <>                                                                                               \
  OSTREL_AVX2 void high_bits<G>(Poly & w1, const Poly& w) {                                                 \
    high_bits_impl<G>(w1, w);                                                                               \
  }                                                                                                         \
  template <>                                                                                               \
  OSTREL_AVX2 std::uint32_t sub_check_low_bits<G>(Poly & r, const Poly& w, const Poly& cs2, std::int32_t b) { \
    return sub_check_low_bits_impl<G>(r, w, cs2, b);                                                        \
  }                                                                                                         \
  template <>                                                                                               \
  OSTREL_AVX2 std::uint32_t make_hints<G>(Poly & h, const Poly& r, const Poly& ct0, std::uint32_t& ones) {  \
    return make_hints_impl<G>(h, r, ct0, ones);                                                             \
  }
// Defines the AVX2 specializations for both Gamma2 values used by signing.
OSTREL_AVX2_KERNELS_FOR(kG32)
OSTREL_AVX2_KERNELS_FOR(kG88)
#undef OSTREL_AVX2_KERNELS_FOR

}  // namespace avx2

template <std::int32_t Gamma2>
void use_hints(Poly& w1, const Poly& h, const Poly& w) {
  // The backend is queried on every call rather than fixed once per signature.
  if (active_backend() == Backend::Avx2) return avx2::use_hints<Gamma2>(w1, h, w);
  portable::use_hints<Gamma2>(w1, h, w);
}

template <std::int32_t Gamma2>
void high_bits(Poly& w1, const Poly& w) {
  if (active_backend() == Backend::Avx2) return avx2::high_bits<Gamma2>(w1, w);
  portable::high_bits<Gamma2>(w1, w);
}

std::uint32_t add_check_norm(Poly& z, const Poly& y, const Poly& cs1, std::int32_t bound) {
  if (active_backend() == Backend::Avx2) return avx2::add_check_norm(z, y, cs1, bound);
  return portable::add_check_norm(z, y, cs1, bound);
}

template <std::int32_t Gamma2>
std::uint32_t sub_check_low_bits(Poly& r, const Poly& w, const Poly& cs2, std::int32_t bound) {
  if (active_backend() == Backend::Avx2) return avx2::sub_check_low_bits<Gamma2>(r, w, cs2, bound);
  return portable::sub_check_low_bits<Gamma2>(r, w, cs2, bound);
}

template <std::int32_t Gamma2>
std::uint32_t make_hints(Poly& h, const Poly& r, const Poly& ct0, std::uint32_t& ones) {
  if (active_backend() == Backend::Avx2) return avx2::make_hints<Gamma2>(h, r, ct0, ones);
  return portable::make_hints<Gamma2>(h, r, ct0, ones);
}

#define OSTREL_KERNELS_FOR(G)                                                                           \
  template void use_hints<G>(Poly&, const Poly&, const Poly&);                                          \
  template void portable::use_hints<G>(Poly&, const Poly&, const Poly&);                                \
  template void high_bits<G>(Poly&, const Poly&);                                                       \
  template std::uint32_t sub_check_low_bits<G>(Poly&, const Poly&, const Poly&, std::int32_t);           \
  template std::uint32_t make_hints<G>(Poly&, const Poly&, const Poly&, std::uint32_t&);                 \
  template void portable::high_bits<G>(Poly&, const Poly&);                                             \
  template std::uint32_t portable::sub_check_low_bits<G>(Poly&, const Poly&, const Poly&, std::int32_t); \
  template std::uint32_t portable::make_hints<G>(Poly&, const Poly&, const Poly&, std::uint32_t&);
// The template definitions exist only in this file, so any Gamma2 other than these two fails to
// link.
OSTREL_KERNELS_FOR(kG32)
OSTREL_KERNELS_FOR(kG88)
#undef OSTREL_KERNELS_FOR

}  // namespace ostrel::mldsa::kernels
