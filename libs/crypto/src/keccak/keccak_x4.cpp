#include "keccak/keccak_x4.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "keccak/keccak.hpp"
#include "keccak/keccak_tables.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::keccak {
namespace {

#define OSTREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

template <unsigned N>
OSTREL_AVX2_INLINE __m256i rol_x4(__m256i x) {
  if constexpr (N == 0) {
    return x;
  } else if constexpr (N == 8) {
    // Whole-byte rotations are one byte shuffle instead of two shifts and an or.
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0, 1, 2,
                                                   3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14));
  } else if constexpr (N == 56) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4,
                                                   5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(x, N), _mm256_srli_epi64(x, 64 - N));
  }
}

// One round on four states at once; the same steps as the scalar round, one lane of each
// state per 64-bit element.
template <std::size_t... I>
OSTREL_AVX2_INLINE void round_x4(__m256i* a, __m256i rc, std::index_sequence<I...>) {
  // Theta.
  __m256i c[5];
  for (int x = 0; x < 5; ++x) {
    c[x] = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[x], a[x + 5]), _mm256_xor_si256(a[x + 10], a[x + 15])),
                            a[x + 20]);
  }
  __m256i d[5];
  for (int x = 0; x < 5; ++x) d[x] = _mm256_xor_si256(c[(x + 4) % 5], rol_x4<1>(c[(x + 1) % 5]));
  // Rho and pi.
  __m256i b[25];
  ((b[kPiDest[I]] = rol_x4<kRho[I]>(_mm256_xor_si256(a[I], d[I % 5]))), ...);
  // Chi.
  ((a[I] = _mm256_xor_si256(b[I], _mm256_andnot_si256(b[(I / 5) * 5 + (I + 1) % 5], b[(I / 5) * 5 + (I + 2) % 5]))),
   ...);
  // Iota.
  a[0] = _mm256_xor_si256(a[0], rc);
}

__attribute__((target("avx2"))) void permute_x4_avx2(StateX4& s) noexcept {
  __m256i a[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&s.lanes[4 * i]));
  for (int round = 0; round < 24; ++round) {
    round_x4(a, _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round])), std::make_index_sequence<25>{});
  }
  for (int i = 0; i < 25; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(&s.lanes[4 * i]), a[i]);
}

void permute_x4_portable(StateX4& s) noexcept {
  State one;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 25; ++i) one[i] = s.lanes[4 * i + j];
    permute(one);
    for (int i = 0; i < 25; ++i) s.lanes[4 * i + j] = one[i];
  }
  secure_wipe(one);
}

bool cpu_has_avx2() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

std::atomic<bool> g_force_portable{false};

// Byte `b` of state `j` lives in lane b/8 of that state.
inline std::uint8_t* lane_bytes(StateX4& s, std::size_t lane, int j) {
  return reinterpret_cast<std::uint8_t*>(&s.lanes[4 * lane + static_cast<std::size_t>(j)]);
}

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

void copy_out(StateX4& s, int j, std::size_t pos, std::uint8_t* out, std::size_t len) noexcept {
  std::size_t k = 0;
  for (; k < len && ((pos + k) & 7) != 0; ++k) out[k] = lane_bytes(s, (pos + k) / 8, j)[(pos + k) & 7];
  for (; k + 8 <= len; k += 8) std::memcpy(out + k, &s.lanes[4 * ((pos + k) / 8) + static_cast<std::size_t>(j)], 8);
  for (; k < len; ++k) out[k] = lane_bytes(s, (pos + k) / 8, j)[(pos + k) & 7];
}

}  // namespace

void permute_x4(StateX4& state) noexcept {
  if (x4_uses_avx2()) {
    permute_x4_avx2(state);
  } else {
    permute_x4_portable(state);
  }
}

bool x4_uses_avx2() noexcept { return cpu_has_avx2() && !g_force_portable.load(std::memory_order_relaxed); }

void force_portable_x4(bool portable) noexcept { g_force_portable.store(portable, std::memory_order_relaxed); }

template <std::size_t Rate, std::uint8_t Pad>
void SpongeX4<Rate, Pad>::absorb(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* in2,
                                 const std::uint8_t* in3, std::size_t len) noexcept {
  const std::uint8_t* in[4] = {in0, in1, in2, in3};
  std::size_t i = 0;
  while (i < len) {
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
  secure_wipe(state_.lanes);
  pos_ = 0;
  squeezing_ = false;
}

template class SpongeX4<168, 0x1F>;
template class SpongeX4<136, 0x1F>;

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
