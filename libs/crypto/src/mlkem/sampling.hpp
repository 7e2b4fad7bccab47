#pragma once
// Sampling of the public matrix and of the secret noise, four SHAKE streams at a time.

#include <cstddef>
#include <cstdint>

#include "mlkem/poly.hpp"

namespace ostrel::mlkem {

// FIPS 203, Algorithm 7 (SampleNTT), the rejection step: appends to `out` (holding `have`
// values) the 12-bit candidates of `buf` below q, up to 256 values; returns the new count.
// Branches on the candidates: only for the public matrix.
[[nodiscard]] unsigned rej_uniform_vartime(std::int16_t* out, unsigned have, const std::uint8_t* buf,
                                           std::size_t len) noexcept;

// The matrix A_hat of FIPS 203, Algorithm 13, steps 3 to 7: a[i * k + j] = SampleNTT(rho || j || i).
// rho is public (it is the tail of the encapsulation key).
void generate_matrix_vartime(Poly* a, int k, const std::uint8_t* rho) noexcept;

// One noise polynomial to sample: SamplePolyCBD_eta(PRF_eta(seed, nonce)) (FIPS 203,
// Algorithms 8 and Section 4.1, PRF = SHAKE256(seed || nonce)).
struct NoiseJob {
  Poly* out;
  std::uint8_t nonce;
  int eta;
};
// Runs the jobs four at a time; the PRF outputs are wiped.
void sample_noise(const NoiseJob* jobs, int count, const std::uint8_t* seed) noexcept;

}  // namespace ostrel::mlkem
