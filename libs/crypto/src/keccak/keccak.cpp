#include "keccak/keccak.hpp"

#include <cstring>
#include <utility>

#include "keccak/keccak_tables.hpp"

#include "ostrel/common/secret.hpp"

namespace ostrel::keccak {
namespace {

// Lanes are little-endian 64-bit words (x86-64); byte i of the state is byte i%8 of lane i/8.
inline std::uint8_t* state_bytes(State& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

template <unsigned N>
constexpr std::uint64_t rol(std::uint64_t x) {
  if constexpr (N == 0) {
    return x;
  } else {
    return (x << N) | (x >> (64 - N));
  }
}

// One round with every lane index a constant, so the compiler keeps the 25 lanes in
// registers instead of walking arrays (about twice as fast as the loop form).
template <std::size_t... I>
inline void round_unrolled(std::uint64_t* a, std::uint64_t rc, std::index_sequence<I...>) noexcept {
  // Theta.
  std::uint64_t c[5];
  for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  std::uint64_t d[5];
  for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rol<1>(c[(x + 1) % 5]);
  // Rho and pi: lane (x, y) moves to (y, 2x + 3y).
  std::uint64_t b[25];
  ((b[kPiDest[I]] = rol<kRho[I]>(a[I] ^ d[I % 5])), ...);
  // Chi.
  ((a[I] = b[I] ^ (~b[(I / 5) * 5 + (I + 1) % 5] & b[(I / 5) * 5 + (I + 2) % 5])), ...);
  // Iota.
  a[0] ^= rc;
}

}  // namespace

void permute(State& state) noexcept {
  std::uint64_t* a = state.data();
  for (int round = 0; round < 24; ++round) round_unrolled(a, kRoundConstants[round], std::make_index_sequence<25>{});
}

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

template <std::size_t Rate, std::uint8_t Pad>
void Sponge<Rate, Pad>::squeeze_blocks(std::uint8_t* out, std::size_t blocks) noexcept {
  squeeze({out, blocks * Rate});
}

template <std::size_t Rate, std::uint8_t Pad>
void Sponge<Rate, Pad>::wipe() noexcept {
  secure_wipe(state_);
  pos_ = 0;
  squeezing_ = false;
}

template class Sponge<168, 0x1F>;
template class Sponge<136, 0x1F>;
template class Sponge<136, 0x06>;
template class Sponge<72, 0x06>;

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
