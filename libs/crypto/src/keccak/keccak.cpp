/*
 * Implements the Keccak-f[1600] permutation and the byte-oriented SHA-3/SHAKE sponges built on it.
 * The 24 rounds run in pairs that alternate between the caller's state and a stack buffer, with
 * theta's column parity folded into the fused rho/pi/chi step of each output plane. The round code
 * is compiled twice, once plainly and once for BMI1/BMI2, and permute() picks one build on its
 * first call from the CPU's features. A Sponge XORs input into the first Rate bytes of its state
 * and permutes on every full block. finish() pads once and switches to squeezing, and squeeze()
 * reads the rate bytes, permuting whenever a block has been used up.
 */
#include "keccak/keccak.hpp"

#include <cstring>
#include <utility>

#include "keccak/keccak_tables.hpp"

#include "ostrel/common/secret.hpp"

namespace ostrel::keccak {
namespace {

// Lanes are little-endian 64-bit words (x86-64); byte i of the state is byte i%8 of lane i/8.
inline std::uint8_t* state_bytes(State& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

// The N == 0 branch avoids a shift by 64, which is undefined for a 64-bit value.
template <unsigned N>
constexpr std::uint64_t rol(std::uint64_t x) {
  if constexpr (N == 0) {
    return x;
  } else {
    return (x << N) | (x >> (64 - N));
  }
}

// Pi, read backwards: the lane that lands at index i.
constexpr unsigned pi_source(unsigned i) {
  // Inverts kPiDest by search at compile time. Pi is a bijection on the 25 lanes, so each index
  // from 0 to 24 is found. Example: i = 1 gives s = 6, since pi_dest(6) = 1 + 5 * ((2 + 3) % 5) =
  // 1.
  for (unsigned s = 0; s < 25; ++s) {
    if (kPiDest[s] == i) return s;
  }
  return 0;
}

#define OSTREL_KECCAK_INLINE __attribute__((always_inline)) inline

// Rho, pi and chi for the output plane Y: its five lanes come from five rotated input lanes
// and stay in registers.
template <unsigned Y>
OSTREL_KECCAK_INLINE void plane(const std::uint64_t* a, std::uint64_t* e, const std::uint64_t* d) noexcept {
  // Constant sources make every load index and rotation amount in this plane a compile-time
  // constant.
  constexpr unsigned s0 = pi_source(5 * Y), s1 = pi_source(5 * Y + 1), s2 = pi_source(5 * Y + 2),
                     s3 = pi_source(5 * Y + 3), s4 = pi_source(5 * Y + 4);
  // XORing d of the source's column applies theta here, so theta never writes a whole intermediate
  // state.
  const std::uint64_t b0 = rol<kRho[s0]>(a[s0] ^ d[s0 % 5]);
  const std::uint64_t b1 = rol<kRho[s1]>(a[s1] ^ d[s1 % 5]);
  const std::uint64_t b2 = rol<kRho[s2]>(a[s2] ^ d[s2 % 5]);
  const std::uint64_t b3 = rol<kRho[s3]>(a[s3] ^ d[s3 % 5]);
  const std::uint64_t b4 = rol<kRho[s4]>(a[s4] ^ d[s4 % 5]);
  // Chi mixes each lane with the next two lanes of the same row, wrapping within the five lanes of
  // the plane.
  e[5 * Y + 0] = b0 ^ (~b1 & b2);
  e[5 * Y + 1] = b1 ^ (~b2 & b3);
  e[5 * Y + 2] = b2 ^ (~b3 & b4);
  e[5 * Y + 3] = b3 ^ (~b4 & b0);
  e[5 * Y + 4] = b4 ^ (~b0 & b1);
}

// One round from state a into state e (FIPS 202, Algorithms 1 to 5); alternating two
// buffers avoids a copy of the lanes per round.
OSTREL_KECCAK_INLINE void round_into(const std::uint64_t* a, std::uint64_t* e, std::uint64_t rc) noexcept {
  // Theta.
  const std::uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
  const std::uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
  const std::uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
  const std::uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
  const std::uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
  // d[x] = C[x-1] ^ rol(C[x+1], 1), with indices taken mod 5.
  const std::uint64_t d[5] = {c4 ^ rol<1>(c1), c0 ^ rol<1>(c2), c1 ^ rol<1>(c3), c2 ^ rol<1>(c4), c3 ^ rol<1>(c0)};
  // Rho, pi and chi.
  plane<0>(a, e, d);
  plane<1>(a, e, d);
  plane<2>(a, e, d);
  plane<3>(a, e, d);
  plane<4>(a, e, d);
  // Iota.
  e[0] ^= rc;
}

// Twelve pairs of rounds: the odd round writes into e and the even round writes back into state,
// so after 24 rounds the result sits in state with no final copy. e held intermediate states, so
// it is wiped.
OSTREL_KECCAK_INLINE void rounds(State& state) noexcept {
  std::uint64_t e[25];
  std::uint64_t* a = state.data();
  for (int round = 0; round < 24; round += 2) {
    round_into(a, e, kRoundConstants[round]);
    round_into(e, a, kRoundConstants[round + 1]);
  }
  secure_wipe(e, sizeof(e));
}

using PermuteFn = void (*)(State&) noexcept;

// __builtin_cpu_init fills the feature data that __builtin_cpu_supports reads. Both BMI1 and BMI2
// are needed before the BMI build is used.
PermuteFn choose_permute() noexcept {
  __builtin_cpu_init();
  const bool bmi = __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
  return bmi ? permute_bmi : permute_generic;
}

}  // namespace

// FIPS 202, Algorithm 7 (KECCAK-p[1600, 24]), for any x86-64.
void permute_generic(State& state) noexcept { rounds(state); }

// FIPS 202, Algorithm 7 (KECCAK-p[1600, 24]): the same code where chi's ~b & c is one ANDN and
// rotations are RORX (no copy first).
__attribute__((target("bmi,bmi2"))) void permute_bmi(State& state) noexcept { rounds(state); }

// Checks the CPU again on each call instead of reading permute's cached choice; both come from the
// same CPU features.
bool permute_uses_bmi() noexcept { return choose_permute() == permute_bmi; }

void permute(State& state) noexcept {
  // A function-local static, so the choice is made once, on the first call, and its initialisation
  // is thread-safe.
  static const PermuteFn fn = choose_permute();
  fn(state);
}

// When pos_ is a multiple of 8, whole 64-bit words are XORed straight into lanes, which relies on
// the little-endian lane layout; the remaining bytes go one at a time. Example with Rate 136, pos_
// 130 and 20 input bytes: 6 bytes finish the block and trigger a permute, then 8 bytes go in as
// one word and the last 6 as bytes, leaving pos_ at 14.
template <std::size_t Rate, std::uint8_t Pad>
void Sponge<Rate, Pad>::absorb(std::span<const std::uint8_t> in) noexcept {
  std::uint8_t* s = state_bytes(state_);
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t take = std::min(Rate - pos_, in.size() - i);
    std::size_t k = 0;
    if ((pos_ & 7) == 0) {
      for (; k + 8 <= take; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, in.data() + i + k, 8);
        state_[(pos_ + k) / 8] ^= w;
      }
    }
    for (; k < take; ++k) s[pos_ + k] ^= in[i + k];
    pos_ += take;
    i += take;
    if (pos_ == Rate) {
      permute(state_);
      pos_ = 0;
    }
  }
}

// pos_ is always below Rate here, because absorb permutes as soon as a block fills. When pos_ is
// Rate - 1, Pad and 0x80 land in the same byte. The squeezing_ flag makes repeated calls do
// nothing.
template <std::size_t Rate, std::uint8_t Pad>
void Sponge<Rate, Pad>::finish() noexcept {
  if (squeezing_) return;
  std::uint8_t* s = state_bytes(state_);
  s[pos_] ^= Pad;
  s[Rate - 1] ^= 0x80;
  permute(state_);
  pos_ = 0;
  squeezing_ = true;
}

// The permute for a new block happens when the next byte is needed, not when a block is used up,
// so a read that ends exactly at a block boundary defers the permute to the next call.
template <std::size_t Rate, std::uint8_t Pad>
void Sponge<Rate, Pad>::squeeze(std::span<std::uint8_t> out) noexcept {
  finish();
  const std::uint8_t* s = state_bytes(state_);
  std::size_t i = 0;
  while (i < out.size()) {
    if (pos_ == Rate) {
      permute(state_);
      pos_ = 0;
    }
    const std::size_t take = std::min(Rate - pos_, out.size() - i);
    std::memcpy(out.data() + i, s + pos_, take);
    pos_ += take;
    i += take;
  }
}

// Passes through to squeeze, so the bytes are the same as squeeze(blocks * Rate) from the same
// position.
template <std::size_t Rate, std::uint8_t Pad>
void Sponge<Rate, Pad>::squeeze_blocks(std::uint8_t* out, std::size_t blocks) noexcept {
  squeeze({out, blocks * Rate});
}

// Returns the sponge to a fresh absorbing state after zeroing any secret state.
template <std::size_t Rate, std::uint8_t Pad>
void Sponge<Rate, Pad>::wipe() noexcept {
  secure_wipe(state_);
  pos_ = 0;
  squeezing_ = false;
}

// These match the extern template declarations in the header; any other Rate/Pad pair has to be
// instantiated here too.
template class Sponge<168, 0x1F>;
template class Sponge<136, 0x1F>;
template class Sponge<136, 0x06>;
template class Sponge<72, 0x06>;

// Each one-shot helper runs a fresh sponge and wipes it when it goes out of scope.
void sha3_256(std::span<const std::uint8_t> in, std::span<std::uint8_t, 32> out) noexcept {
  Sha3_256 h;
  h.absorb(in);
  h.squeeze(out);
}

void sha3_512(std::span<const std::uint8_t> in, std::span<std::uint8_t, 64> out) noexcept {
  Sha3_512 h;
  h.absorb(in);
  h.squeeze(out);
}

void shake128(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  Shake128 h;
  h.absorb(in);
  h.squeeze(out);
}

void shake256(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  Shake256 h;
  h.absorb(in);
  h.squeeze(out);
}

}  // namespace ostrel::keccak
