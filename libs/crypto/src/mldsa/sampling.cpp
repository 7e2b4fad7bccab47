#include "mldsa/sampling.hpp"

#include <cstring>

#include "ct.hpp"
#include "ct_valgrind.hpp"
#include "keccak/keccak.hpp"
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

// FIPS 204, Algorithm 15 (CoeffFromHalfByte) for a whole block. A nibble's acceptance
// (b < 15 for eta = 2, b < 9 for eta = 4) is made public: the stream is uniform, so whether
// one nibble is rejected is independent of the values of the nibbles that are kept.
int parse_half_bytes(Poly& a, int ctr, int eta, const std::uint8_t* buf, std::size_t len) {
  std::uint8_t accept[2 * kShake256Rate];
  std::int32_t value[2 * kShake256Rate];
  const std::uint32_t bound = eta == 2 ? 15 : 9;
  for (std::size_t i = 0; i < 2 * len; ++i) {
    const std::uint32_t b = (buf[i / 2] >> (4 * (i & 1))) & 0x0F;
    accept[i] = static_cast<std::uint8_t>((b - bound) >> 31);  // 1 when b < bound
    // eta = 2: 2 - (b mod 5), with b mod 5 = b - 5 * floor(b * 205 / 1024) for b < 15.
    value[i] = eta == 2 ? 2 - static_cast<std::int32_t>(b - 5 * ((b * 205) >> 10)) : 4 - static_cast<std::int32_t>(b);
  }
  ct::declassify(accept, 2 * len);
  for (std::size_t i = 0; i < 2 * len && ctr < kN; ++i) {
    if (accept[i]) a.c[ctr++] = value[i];
  }
  secure_wipe(value, sizeof value);
  return ctr;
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

template <int K, int L>
void expand_a(Poly (&a)[K][L], const std::uint8_t rho[32]) {
  std::uint8_t seed[34];
  std::memcpy(seed, rho, 32);
  for (int r = 0; r < K; ++r) {
    for (int s = 0; s < L; ++s) {
      seed[32] = static_cast<std::uint8_t>(s);
      seed[33] = static_cast<std::uint8_t>(r);
      rej_ntt_poly_vartime(a[r][s], seed);
    }
  }
}

template <int K, int L>
void expand_s(Poly (&s1)[L], Poly (&s2)[K], int eta, const std::uint8_t rho_prime[64]) {
  std::uint8_t seed[66];
  std::memcpy(seed, rho_prime, 64);
  for (int r = 0; r < L + K; ++r) {
    seed[64] = static_cast<std::uint8_t>(r);
    seed[65] = 0;
    rej_bounded_poly(r < L ? s1[r] : s2[r - L], eta, seed);
  }
  secure_wipe(seed, sizeof seed);
}

template <int L>
void expand_mask(Poly (&y)[L], int z_bits, std::int32_t gamma1, const std::uint8_t rho_pp[64], std::uint16_t kappa) {
  std::uint8_t seed[66];
  std::memcpy(seed, rho_pp, 64);
  for (int r = 0; r < L; ++r) {
    const auto n = static_cast<std::uint16_t>(kappa + r);
    seed[64] = static_cast<std::uint8_t>(n);
    seed[65] = static_cast<std::uint8_t>(n >> 8);
    expand_mask_poly(y[r], z_bits, gamma1, seed);
  }
  secure_wipe(seed, sizeof seed);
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
