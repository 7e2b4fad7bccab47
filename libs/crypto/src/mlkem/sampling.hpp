#pragma once
// Sampling of the public matrix and of the secret noise, and the long hashes that can run
// beside them, all in the four lanes of one Keccak permutation.

#include <cstddef>
#include <cstdint>

#include "mlkem/poly.hpp"

namespace ostrel::mlkem {

// FIPS 203, Algorithm 7 (SampleNTT), the rejection step: appends to `out` (holding `have`
// values) the 12-bit candidates of `buf` below q, up to 256 values; returns the new count.
// Branches on the candidates: only for the public matrix.
[[nodiscard]] unsigned rej_uniform_vartime(std::int16_t* out, unsigned have, const std::uint8_t* buf,
                                           std::size_t len) noexcept;
namespace portable {
[[nodiscard]] unsigned rej_uniform_vartime(std::int16_t* out, unsigned have, const std::uint8_t* buf,
                                           std::size_t len) noexcept;
}  // namespace portable
namespace avx2 {
[[nodiscard]] unsigned rej_uniform_vartime(std::int16_t* out, unsigned have, const std::uint8_t* buf,
                                           std::size_t len) noexcept;
}  // namespace avx2

// One noise polynomial to sample: SamplePolyCBD_eta(PRF_eta(seed, nonce)) (FIPS 203,
// Algorithms 8 and Section 4.1, PRF = SHAKE256(seed || nonce)).
struct NoiseJob {
  Poly* out;
  std::uint8_t nonce;
  int eta;
};

// A hash with the rate of SHAKE256 computed in a spare lane: SHA3-256 (pad 0x06, H) or
// SHAKE256 (pad 0x1F, J) of `in`, 32 bytes written to `out`.
struct HashJob {
  const std::uint8_t* in;
  std::size_t len;
  std::uint8_t pad;
  std::uint8_t* out;
};
inline constexpr std::uint8_t kPadSha3 = 0x06;
inline constexpr std::uint8_t kPadShake = 0x1F;

// Everything one call samples; absent parts have null pointers or zero counts.
struct SamplingJobs {
  // The matrix A_hat of FIPS 203, Algorithm 13, steps 3 to 7: matrix[i * k + j] =
  // SampleNTT(rho || j || i). rho is public (the tail of the encapsulation key).
  Poly* matrix = nullptr;
  int k = 0;
  const std::uint8_t* rho = nullptr;
  // Noise polynomials from PRF(seed, nonce); the PRF outputs are wiped.
  const NoiseJob* noise = nullptr;
  int noise_count = 0;
  const std::uint8_t* seed = nullptr;
  // An independent hash, e.g. H(ek) or J(z || c).
  const HashJob* hash = nullptr;
};

// Runs all jobs through one four-lane Keccak: whenever a lane's stream is done, the next job
// starts in it, so lanes rarely idle (for ML-KEM-768, the nine matrix entries and six noise
// polynomials of key generation take nine permutations instead of eleven, and H(ek) rides
// along with the matrix of encapsulation).
void sample(const SamplingJobs& jobs) noexcept;

// The matrix alone, and the noise alone.
void generate_matrix_vartime(Poly* a, int k, const std::uint8_t* rho) noexcept;
void sample_noise(const NoiseJob* jobs, int count, const std::uint8_t* seed) noexcept;

}  // namespace ostrel::mlkem
