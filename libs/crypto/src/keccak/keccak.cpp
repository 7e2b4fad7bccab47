#include "keccak/keccak.hpp"

#include <cstring>

#include "ostrel/common/secret.hpp"

namespace ostrel::keccak {
namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

constexpr std::uint64_t rol(std::uint64_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

// Lanes are little-endian 64-bit words (x86-64); byte i of the state is byte i%8 of lane i/8.
inline std::uint8_t* state_bytes(State& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

}  // namespace

void permute(State& a) noexcept {
  // Rho offsets and pi positions folded into one pass over the lanes, in the classic
  // order of the lane walk starting at (1, 0).
  static constexpr unsigned kRho[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                                        27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
  static constexpr unsigned kPi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                                       15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};
  for (int round = 0; round < 24; ++round) {
    // Theta.
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ rol(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // Rho and pi.
    std::uint64_t current = a[1];
    for (int i = 0; i < 24; ++i) {
      const unsigned j = kPi[i];
      const std::uint64_t next = a[j];
      a[j] = rol(current, kRho[i]);
      current = next;
    }
    // Chi.
    for (int y = 0; y < 25; y += 5) {
      std::uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    // Iota.
    a[0] ^= kRoundConstants[round];
  }
}

template <std::size_t Rate, std::uint8_t Pad>
void Sponge<Rate, Pad>::absorb(std::span<const std::uint8_t> in) noexcept {
  std::uint8_t* s = state_bytes(state_);
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t take = std::min(Rate - pos_, in.size() - i);
    for (std::size_t k = 0; k < take; ++k) s[pos_ + k] ^= in[i + k];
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
