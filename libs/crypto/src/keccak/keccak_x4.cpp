/*
 * Advances four Keccak-f[1600] states together in an interleaved layout, where lane i of state j
 * sits at lanes[4 * i + j]. permute_x4 picks a path on every call: the AVX-512VL kernel, the AVX2
 * kernel, or a loop that pulls each state out through the scalar permute(). CPU flags are detected
 * once and cached, while the two test overrides are read each time. SpongeX4 runs four SHAKE
 * streams of equal length that share one byte position. LanesX4 gives each state its own absorb,
 * pad and squeeze at byte offsets from the start of the state, and the caller calls permute()
 * between blocks. xor_in and copy_out handle the byte addressing inside the interleaved words for
 * both classes.
 */
#include "keccak/keccak_x4.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "keccak/keccak.hpp"
#include "keccak/keccak_tables.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::keccak {
namespace {

// Helpers have to carry the avx2 target and be inlined into the avx2 kernel, because the code
// around them is compiled without AVX2.
#define OSTREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// AVX2 has no 64-bit rotate, so the general case is two shifts and an OR. The N == 0 branch avoids
// a shift by 64, which would give zero rather than x.
template <unsigned N>
OSTREL_AVX2_INLINE __m256i rol_x4(__m256i x) {
  if constexpr (N == 0) {
    return x;
  } else if constexpr (N == 8) {
    // Whole-byte rotations are one byte shuffle instead of two shifts and an or.
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0, 1, 2,
                                                   3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14));
  } else if constexpr (N == 56) {
    // Rotating left by 56 is rotating right by 8: output byte k takes source byte k + 1, wrapping
    // to 0.
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4,
                                                   5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(x, N), _mm256_srli_epi64(x, 64 - N));
  }
}

// Same inversion of kPiDest as in the scalar permutation, computed at compile time.
constexpr unsigned pi_source(unsigned i) {
  for (unsigned s = 0; s < 25; ++s) {
    if (kPiDest[s] == i) return s;
  }
  return 0;
}

// Rho, pi and chi for output plane Y of four states (the scalar permutation's steps, one
// lane of each state per 64-bit element).
template <unsigned Y>
OSTREL_AVX2_INLINE void plane_x4(const __m256i* a, __m256i* e, const __m256i* d) {
  // Each b is one vector holding the same lane of all four states, so the four states go through
  // identical steps.
  constexpr unsigned s0 = pi_source(5 * Y), s1 = pi_source(5 * Y + 1), s2 = pi_source(5 * Y + 2),
                     s3 = pi_source(5 * Y + 3), s4 = pi_source(5 * Y + 4);
  const __m256i b0 = rol_x4<kRho[s0]>(_mm256_xor_si256(a[s0], d[s0 % 5]));
  const __m256i b1 = rol_x4<kRho[s1]>(_mm256_xor_si256(a[s1], d[s1 % 5]));
  const __m256i b2 = rol_x4<kRho[s2]>(_mm256_xor_si256(a[s2], d[s2 % 5]));
  const __m256i b3 = rol_x4<kRho[s3]>(_mm256_xor_si256(a[s3], d[s3 % 5]));
  const __m256i b4 = rol_x4<kRho[s4]>(_mm256_xor_si256(a[s4], d[s4 % 5]));
  // _mm256_andnot_si256(x, y) computes ~x & y, so this argument order gives chi's b0 ^ (~b1 & b2).
  e[5 * Y + 0] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
  e[5 * Y + 1] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
  e[5 * Y + 2] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
  e[5 * Y + 3] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
  e[5 * Y + 4] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
}

// Pairing the XORs gives a dependency depth of 3 instead of 4.
OSTREL_AVX2_INLINE __m256i xor5(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), e);
}

// One round from states a into states e.
OSTREL_AVX2_INLINE void round_x4(const __m256i* a, __m256i* e, std::uint64_t rc) {
  // Theta.
  const __m256i c0 = xor5(a[0], a[5], a[10], a[15], a[20]);
  const __m256i c1 = xor5(a[1], a[6], a[11], a[16], a[21]);
  const __m256i c2 = xor5(a[2], a[7], a[12], a[17], a[22]);
  const __m256i c3 = xor5(a[3], a[8], a[13], a[18], a[23]);
  const __m256i c4 = xor5(a[4], a[9], a[14], a[19], a[24]);
  // d[x] = C[x-1] ^ rol(C[x+1], 1), with indices mod 5, as in the scalar round.
  const __m256i d[5] = {_mm256_xor_si256(c4, rol_x4<1>(c1)), _mm256_xor_si256(c0, rol_x4<1>(c2)),
                        _mm256_xor_si256(c1, rol_x4<1>(c3)), _mm256_xor_si256(c2, rol_x4<1>(c4)),
                        _mm256_xor_si256(c3, rol_x4<1>(c0))};
  // Rho, pi and chi.
  plane_x4<0>(a, e, d);
  plane_x4<1>(a, e, d);
  plane_x4<2>(a, e, d);
  plane_x4<3>(a, e, d);
  plane_x4<4>(a, e, d);
  // Iota.
  e[0] = _mm256_xor_si256(e[0], _mm256_set1_epi64x(static_cast<long long>(rc)));
}

}  // namespace

// FIPS 202, Algorithm 7 (KECCAK-p[1600, 24]) on four states with AVX2.
__attribute__((target("avx2"))) void permute_x4_avx2(StateX4& s) noexcept {
  // Aligned loads require the 32-byte alignment that StateX4's alignas(32) provides; word i holds
  // lane i of all four states.
  __m256i a[25];
  __m256i e[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&s.lanes[4 * i]));
  // The rounds alternate between a and e as in the scalar code, so the result ends in a.
  for (int round = 0; round < 24; round += 2) {
    round_x4(a, e, kRoundConstants[round]);
    round_x4(e, a, kRoundConstants[round + 1]);
  }
  for (int i = 0; i < 25; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(&s.lanes[4 * i]), a[i]);
  // The copies on the stack held the states.
  for (int i = 0; i < 25; ++i) {
    a[i] = _mm256_setzero_si256();
    e[i] = _mm256_setzero_si256();
  }
  __asm__ __volatile__("" : : "r"(a), "r"(e) : "memory");
}

namespace {

// The same rounds with AVX-512VL on 256-bit registers: a rotation is one VPROLQ, the
// five-way XOR of theta two VPTERNLOGQ and chi's b0 ^ (~b1 & b2) one, and the 32 vector
// registers hold most of the state.
#define OSTREL_AVX512_INLINE __attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline

template <unsigned N>
OSTREL_AVX512_INLINE __m256i rol_x4_512(__m256i x) {
  if constexpr (N == 0) {
    return x;
  } else {
    // VPROLQ rotates each 64-bit element by an immediate, so every rotation amount is a single
    // instruction.
    return _mm256_rol_epi64(x, N);
  }
}

OSTREL_AVX512_INLINE __m256i xor3_512(__m256i a, __m256i b, __m256i c) {
  // The immediate is the truth table of the three inputs; 0x96 is the three-way XOR.
  return _mm256_ternarylogic_epi64(a, b, c, 0x96);
}

// a ^ (~b & c).
OSTREL_AVX512_INLINE __m256i chi_512(__m256i a, __m256i b, __m256i c) {
  // 0xD2 is the truth table of a ^ (~b & c), with table index (a << 2) | (b << 1) | c: for example
  // a = 0, b = 0, c = 1 gives 1.
  return _mm256_ternarylogic_epi64(a, b, c, 0xD2);
}

template <unsigned Y>
OSTREL_AVX512_INLINE void plane_x4_512(const __m256i* a, __m256i* e, const __m256i* d) {
  constexpr unsigned s0 = pi_source(5 * Y), s1 = pi_source(5 * Y + 1), s2 = pi_source(5 * Y + 2),
                     s3 = pi_source(5 * Y + 3), s4 = pi_source(5 * Y + 4);
  const __m256i b0 = rol_x4_512<kRho[s0]>(_mm256_xor_si256(a[s0], d[s0 % 5]));
  const __m256i b1 = rol_x4_512<kRho[s1]>(_mm256_xor_si256(a[s1], d[s1 % 5]));
  const __m256i b2 = rol_x4_512<kRho[s2]>(_mm256_xor_si256(a[s2], d[s2 % 5]));
  const __m256i b3 = rol_x4_512<kRho[s3]>(_mm256_xor_si256(a[s3], d[s3 % 5]));
  const __m256i b4 = rol_x4_512<kRho[s4]>(_mm256_xor_si256(a[s4], d[s4 % 5]));
  e[5 * Y + 0] = chi_512(b0, b1, b2);
  e[5 * Y + 1] = chi_512(b1, b2, b3);
  e[5 * Y + 2] = chi_512(b2, b3, b4);
  e[5 * Y + 3] = chi_512(b3, b4, b0);
  e[5 * Y + 4] = chi_512(b4, b0, b1);
}

OSTREL_AVX512_INLINE void round_x4_512(const __m256i* a, __m256i* e, std::uint64_t rc) {
  // Theta's five-way XOR becomes two ternary-logic instructions per column.
  const __m256i c0 = xor3_512(xor3_512(a[0], a[5], a[10]), a[15], a[20]);
  const __m256i c1 = xor3_512(xor3_512(a[1], a[6], a[11]), a[16], a[21]);
  const __m256i c2 = xor3_512(xor3_512(a[2], a[7], a[12]), a[17], a[22]);
  const __m256i c3 = xor3_512(xor3_512(a[3], a[8], a[13]), a[18], a[23]);
  const __m256i c4 = xor3_512(xor3_512(a[4], a[9], a[14]), a[19], a[24]);
  const __m256i d[5] = {_mm256_xor_si256(c4, rol_x4_512<1>(c1)), _mm256_xor_si256(c0, rol_x4_512<1>(c2)),
                        _mm256_xor_si256(c1, rol_x4_512<1>(c3)), _mm256_xor_si256(c2, rol_x4_512<1>(c4)),
                        _mm256_xor_si256(c3, rol_x4_512<1>(c0))};
  plane_x4_512<0>(a, e, d);
  plane_x4_512<1>(a, e, d);
  plane_x4_512<2>(a, e, d);
  plane_x4_512<3>(a, e, d);
  plane_x4_512<4>(a, e, d);
  e[0] = _mm256_xor_si256(e[0], _mm256_set1_epi64x(static_cast<long long>(rc)));
}

}  // namespace

// FIPS 202, Algorithm 7 (KECCAK-p[1600, 24]) on four states with AVX-512VL.
__attribute__((target("avx2,avx512f,avx512vl"))) void permute_x4_avx512(StateX4& s) noexcept {
  // Same load, rounds, store and wipe as the AVX2 kernel, with the AVX-512VL round.
  __m256i a[25];
  __m256i e[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&s.lanes[4 * i]));
  for (int round = 0; round < 24; round += 2) {
    round_x4_512(a, e, kRoundConstants[round]);
    round_x4_512(e, a, kRoundConstants[round + 1]);
  }
  for (int i = 0; i < 25; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(&s.lanes[4 * i]), a[i]);
  for (int i = 0; i < 25; ++i) {
    a[i] = _mm256_setzero_si256();
    e[i] = _mm256_setzero_si256();
  }
  // Keeps the zeroing of the stack copies above from being dropped.
  __asm__ __volatile__("" : : "r"(a), "r"(e) : "memory");
}

namespace {

// Pulls each state out of the interleaved layout into a plain State, permutes it with the scalar
// permute() (which may use its BMI build), and writes it back. The copy is wiped because it held
// state.
void permute_x4_portable(StateX4& s) noexcept {
  State one;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 25; ++i) one[i] = s.lanes[4 * i + j];
    permute(one);
    for (int i = 0; i < 25; ++i) s.lanes[4 * i + j] = one[i];
  }
  secure_wipe(one);
}

// Detects the feature once; later calls return the cached value.
bool cpu_has_avx2() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Test overrides only. Relaxed order is enough because they choose between kernels that all give
// the same bytes.
std::atomic<bool> g_force_portable{false};
std::atomic<bool> g_force_avx2{false};

// Byte `b` of state `j` lives in lane b/8 of that state.
inline std::uint8_t* lane_bytes(StateX4& s, std::size_t lane, int j) {
  return reinterpret_cast<std::uint8_t*>(&s.lanes[4 * lane + static_cast<std::size_t>(j)]);
}
inline const std::uint8_t* lane_bytes(const StateX4& s, std::size_t lane, int j) {
  return reinterpret_cast<const std::uint8_t*>(&s.lanes[4 * lane + static_cast<std::size_t>(j)]);
}

// Works in three phases: bytes up to the next 8-byte boundary, whole words, then tail bytes.
// Example with pos 5 and len 20: bytes 5 to 7, words at bytes 8 and 16, then byte 24.
void xor_in(StateX4& s, int j, std::size_t pos, const std::uint8_t* in, std::size_t len) noexcept {
  std::size_t k = 0;
  for (; k < len && ((pos + k) & 7) != 0; ++k) lane_bytes(s, (pos + k) / 8, j)[(pos + k) & 7] ^= in[k];
  for (; k + 8 <= len; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, in + k, 8);
    s.lanes[4 * ((pos + k) / 8) + static_cast<std::size_t>(j)] ^= w;
  }
  for (; k < len; ++k) lane_bytes(s, (pos + k) / 8, j)[(pos + k) & 7] ^= in[k];
}

// Mirror of xor_in: copies bytes out instead of XORing them in, with the same three phases.
void copy_out(const StateX4& s, int j, std::size_t pos, std::uint8_t* out, std::size_t len) noexcept {
  std::size_t k = 0;
  for (; k < len && ((pos + k) & 7) != 0; ++k) out[k] = lane_bytes(s, (pos + k) / 8, j)[(pos + k) & 7];
  for (; k + 8 <= len; k += 8) std::memcpy(out + k, &s.lanes[4 * ((pos + k) / 8) + static_cast<std::size_t>(j)], 8);
  for (; k < len; ++k) out[k] = lane_bytes(s, (pos + k) / 8, j)[(pos + k) & 7];
}

}  // namespace

// The CPU flags are cached, but the overrides are read on every call, so tests can switch paths
// between calls.
void permute_x4(StateX4& state) noexcept {
  if (!x4_uses_avx2()) {
    permute_x4_portable(state);
  } else if (x4_uses_avx512()) {
    permute_x4_avx512(state);
  } else {
    permute_x4_avx2(state);
  }
}

// All three features are required, because the kernel is built for avx2, avx512f and avx512vl
// together.
bool cpu_has_x4_avx512() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0;
  }();
  return has;
}

// Any vector kernel needs AVX2, so forcing the portable path disables AVX-512 as well.
bool x4_uses_avx2() noexcept { return cpu_has_avx2() && !g_force_portable.load(std::memory_order_relaxed); }

bool x4_uses_avx512() noexcept {
  return x4_uses_avx2() && cpu_has_x4_avx512() && !g_force_avx2.load(std::memory_order_relaxed);
}

void force_portable_x4(bool portable) noexcept { g_force_portable.store(portable, std::memory_order_relaxed); }

void force_avx2_x4(bool avx2) noexcept { g_force_avx2.store(avx2, std::memory_order_relaxed); }

// All four inputs share len and pos_, so their blocks fill at the same byte and one permute_x4
// advances all four streams.
template <std::size_t Rate, std::uint8_t Pad>
void SpongeX4<Rate, Pad>::absorb(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* in2,
                                 const std::uint8_t* in3, std::size_t len) noexcept {
  const std::uint8_t* in[4] = {in0, in1, in2, in3};
  std::size_t i = 0;
  while (i < len) {
    // Example with Rate 168, pos_ 0 and 200 bytes: the first 168 fill a block and trigger a
    // permute, and the other 32 leave pos_ at 32.
    const std::size_t take = std::min(Rate - pos_, len - i);
    for (int j = 0; j < 4; ++j) xor_in(state_, j, pos_, in[j] + i, take);
    pos_ += take;
    i += take;
    if (pos_ == Rate) {
      permute_x4(state_);
      pos_ = 0;
    }
  }
}

// The same padding as the scalar finish, applied to each state through xor_in. When pos_ is Rate -
// 1, both XORs hit the same byte.
template <std::size_t Rate, std::uint8_t Pad>
void SpongeX4<Rate, Pad>::finish() noexcept {
  if (squeezing_) return;
  const std::uint8_t pad = Pad;
  const std::uint8_t last = 0x80;
  for (int j = 0; j < 4; ++j) {
    xor_in(state_, j, pos_, &pad, 1);
    xor_in(state_, j, Rate - 1, &last, 1);
  }
  permute_x4(state_);
  pos_ = 0;
  squeezing_ = true;
}

// Like the scalar squeeze, this permutes only when more bytes are needed after a block has been
// used up.
template <std::size_t Rate, std::uint8_t Pad>
void SpongeX4<Rate, Pad>::squeeze(std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* out2, std::uint8_t* out3,
                                  std::size_t len) noexcept {
  finish();
  std::uint8_t* out[4] = {out0, out1, out2, out3};
  std::size_t i = 0;
  while (i < len) {
    if (pos_ == Rate) {
      permute_x4(state_);
      pos_ = 0;
    }
    const std::size_t take = std::min(Rate - pos_, len - i);
    for (int j = 0; j < 4; ++j) copy_out(state_, j, pos_, out[j] + i, take);
    pos_ += take;
    i += take;
  }
}

template <std::size_t Rate, std::uint8_t Pad>
void SpongeX4<Rate, Pad>::wipe() noexcept {
  // Zeroes all 100 words, which are the lanes of all four states.
  secure_wipe(state_.lanes);
  pos_ = 0;
  squeezing_ = false;
}

// Zeroes all four states when the object is destroyed, whatever the lanes still hold.
LanesX4::~LanesX4() { secure_wipe(state_.lanes); }

// Clears only this state's 25 lanes, at stride 4; the other three states are untouched, though all
// four still change on the next permute().
void LanesX4::reset(int lane) noexcept {
  for (std::size_t i = 0; i < 25; ++i) state_.lanes[4 * i + static_cast<std::size_t>(lane)] = 0;
}

// FIPS 202, Algorithm 8 (SPONGE), step 6: whole words XORed into the start of a state, then
// the tail bytes.
void LanesX4::absorb(int lane, const std::uint8_t* in, std::size_t len) noexcept {
  // w starts at lane 0 of state `lane`; a stride of 4 words steps through that state's lanes.
  // Input always starts at byte 0 of the state, so each call brings in one block or a final
  // partial block.
  std::uint64_t* w = state_.lanes.data() + lane;
  const std::size_t words = len / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t v;
    std::memcpy(&v, in + 8 * i, 8);
    w[4 * i] ^= v;
  }
  // Tail bytes start at the word boundary 8 * words, so xor_in skips its unaligned first phase.
  if (len % 8 != 0) xor_in(state_, lane, 8 * words, in + 8 * words, len % 8);
}

// FIPS 202, Algorithm 9 (pad10*1) with the domain bits of Section 6 folded into `pad`.
void LanesX4::pad(int lane, std::size_t len, std::size_t rate, std::uint8_t pad) noexcept {
  // Puts each byte into its little-endian word by shifting. Example with len 34 and rate 168: pad
  // goes into word 4 shifted by 16 bits, and 0x80 into word 20 shifted by 56 bits, which is byte
  // 167.
  std::uint64_t* w = state_.lanes.data() + lane;
  w[4 * (len / 8)] ^= std::uint64_t{pad} << (8 * (len % 8));
  w[4 * ((rate - 1) / 8)] ^= std::uint64_t{0x80} << (8 * ((rate - 1) % 8));
}

// FIPS 202, Algorithm 8 (SPONGE), step 8: the first bytes of a state.
void LanesX4::squeeze(int lane, std::uint8_t* out, std::size_t len) const noexcept {
  // Copies whole words at stride 4 from this state's lanes, then any tail through copy_out.
  const std::uint64_t* w = state_.lanes.data() + lane;
  const std::size_t words = len / 8;
  for (std::size_t i = 0; i < words; ++i) std::memcpy(out + 8 * i, &w[4 * i], 8);
  if (len % 8 != 0) copy_out(state_, lane, 8 * words, out + 8 * words, len % 8);
}

// Only these two rates are instantiated, to match the extern declarations; squeeze_blocks is
// defined inline in the header.
template class SpongeX4<168, 0x1F>;
template class SpongeX4<136, 0x1F>;

// Each helper runs a fresh four-way SHAKE and wipes it when it goes out of scope.
void shake128_x4(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* in2, const std::uint8_t* in3,
                 std::size_t in_len, std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* out2, std::uint8_t* out3,
                 std::size_t out_len) noexcept {
  Shake128x4 xof;
  xof.absorb(in0, in1, in2, in3, in_len);
  xof.squeeze(out0, out1, out2, out3, out_len);
}

void shake256_x4(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* in2, const std::uint8_t* in3,
                 std::size_t in_len, std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* out2, std::uint8_t* out3,
                 std::size_t out_len) noexcept {
  Shake256x4 xof;
  xof.absorb(in0, in1, in2, in3, in_len);
  xof.squeeze(out0, out1, out2, out3, out_len);
}

}  // namespace ostrel::keccak
