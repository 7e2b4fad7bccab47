#pragma once
// Pseudorandom sampling of FIPS 204, section 7.3: the matrix A, the short secrets s1 and s2,
// the masking vector y and the challenge c.

#include <cstddef>
#include <cstdint>
#include <span>

#include "mldsa/poly.hpp"

namespace ostrel::mldsa {

// FIPS 204, Algorithm 30 (RejNTTPoly) on the 34-byte seed rho || s || r. Public input.
void rej_ntt_poly_vartime(Poly& a, const std::uint8_t seed[34]);

// FIPS 204, Algorithm 31 (RejBoundedPoly) on the 66-byte seed rho' || r (2 bytes).
// Constant time except for which nibbles are rejected, which says nothing about the
// coefficients that are kept (see the .cpp).
void rej_bounded_poly(Poly& a, int eta, const std::uint8_t seed[66]);

// One polynomial of FIPS 204, Algorithm 34 (ExpandMask): BitUnpack(H(rho'' || kappa + r, 32c),
// gamma1 - 1, gamma1), where `seed` is rho'' followed by the 2-byte counter.
void expand_mask_poly(Poly& y, int z_bits, std::int32_t gamma1, const std::uint8_t seed[66]);

// FIPS 204, Algorithm 29 (SampleInBall) for a secret c~: the positions are written without a
// secret-dependent index; only the rejection of a byte j > i is made public.
void sample_in_ball(Poly& c, std::span<const std::uint8_t> c_tilde, int tau);
// The same for a public c~ (verification).
void sample_in_ball_vartime(Poly& c, std::span<const std::uint8_t> c_tilde, int tau);

// FIPS 204, Algorithm 32 (ExpandA): A[r][s] from rho || s || r, row by row.
template <int K, int L>
void expand_a(Poly (&a)[K][L], const std::uint8_t rho[32]);

// FIPS 204, Algorithm 33 (ExpandS).
template <int K, int L>
void expand_s(Poly (&s1)[L], Poly (&s2)[K], int eta, const std::uint8_t rho_prime[64]);

// FIPS 204, Algorithm 34 (ExpandMask), kappa the first counter of this attempt.
template <int L>
void expand_mask(Poly (&y)[L], int z_bits, std::int32_t gamma1, const std::uint8_t rho_pp[64], std::uint16_t kappa);

}  // namespace ostrel::mldsa
