#pragma once
// Polynomials of R_q = Z_q[X]/(X^256 + 1) and the arithmetic ML-KEM needs: the NTT and its
// inverse, multiplication in the NTT domain, compression and byte encoding.
//
// Coefficients are int16 and not always fully reduced: the NTT works in the Montgomery
// domain (R = 2^16) with lazily reduced values, as noted per function. Everything that leaves
// this layer as bytes is first brought into [0, q).
//
// The NTT domain uses the coefficient order of FIPS 203 (pairs (2i, 2i+1) belong to
// zeta^(2 BitRev7(i) + 1)), so matrices sampled straight into the NTT domain need no
// reordering. Each arithmetic function has a portable version and, where it pays, an AVX2
// version; the dispatching functions below pick one per process.

#include <array>
#include <cstddef>
#include <cstdint>

#include "mlkem/params.hpp"

namespace ostrel::mlkem {

struct alignas(32) Poly {
  std::array<std::int16_t, kN> c;
};

// Montgomery and Barrett reductions, exactly as the vector code computes them (so both paths
// give the same representatives).
inline constexpr std::int16_t kQInv = -3327;  // q^-1 mod 2^16
[[nodiscard]] inline std::int16_t montgomery_reduce(std::int32_t a) {
  const auto t = static_cast<std::int16_t>(static_cast<std::int16_t>(a) * kQInv);
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}
[[nodiscard]] inline std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  return montgomery_reduce(static_cast<std::int32_t>(a) * b);
}
// A representative of a mod q in about [-q/2, q/2].
[[nodiscard]] inline std::int16_t barrett_reduce(std::int16_t a) {
  constexpr std::int32_t kV = ((1 << 26) + kQ / 2) / kQ;  // 20159
  std::int32_t t = (static_cast<std::int32_t>(a) * kV) >> 16;
  t = (t + 512) >> 10;
  return static_cast<std::int16_t>(a - t * kQ);
}
// [0, q) from (-q, q), without a branch.
[[nodiscard]] inline std::int16_t to_unsigned(std::int16_t a) {
  return static_cast<std::int16_t>(a + ((a >> 15) & kQ));
}

constexpr int bit_rev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// zeta^BitRev7(i) * R mod q, centred: the twiddle factors of FIPS 203, Appendix A
// (zeta = 17), in the Montgomery domain.
constexpr std::array<std::int16_t, 128> make_zetas() {
  constexpr std::int64_t kMont = (std::int64_t{1} << 16) % kQ;
  std::array<std::int16_t, 128> z{};
  for (int i = 0; i < 128; ++i) {
    std::int64_t v = 1;
    for (int e = 0; e < bit_rev7(i); ++e) v = v * 17 % kQ;
    v = v * kMont % kQ;
    if (v > kQ / 2) v -= kQ;
    z[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(v);
  }
  return z;
}
inline constexpr std::array<std::int16_t, 128> kZetas = make_zetas();
static_assert(kZetas[0] == -1044 && kZetas[1] == -758 && kZetas[127] == 1628);

// R^2 / 128 mod q: the inverse NTT's scaling by 1/128, leaving one factor R.
inline constexpr std::int16_t kInvNttScale = 1441;
// R^2 mod q: fqmul by it multiplies by R.
inline constexpr std::int16_t kMontSquared = 1353;

// FIPS 203, Algorithm 9 (NTT). In: |c| < q. Out: reduced (|c| <= q/2 + 1).
void ntt(Poly& p) noexcept;
// FIPS 203, Algorithm 10 (NTT^-1), result multiplied by R. In: any int16. Out: |c| < q.
void inv_ntt_to_mont(Poly& p) noexcept;
// FIPS 203, Algorithms 11 and 12 (MultiplyNTTs), summed over k pairs: r = sum a[i] * b[i],
// times R^-1, reduced. In: |a| <= q (Barrett-reduced or sampled), b from ntt().
void basemul_acc(Poly& r, const Poly* a, const Poly* b, int k) noexcept;
// Multiplies every coefficient by R (out of the Montgomery domain after basemul_acc).
void to_mont(Poly& p) noexcept;
// Barrett-reduces every coefficient.
void reduce(Poly& p) noexcept;
void add(Poly& r, const Poly& a) noexcept;
void sub(Poly& r, const Poly& a, const Poly& b) noexcept;  // r = a - b

// ByteEncode_d(Compress_d(p)) for d in {1, 4, 5, 10, 11} (FIPS 203, Algorithm 5 and
// Section 4.2.1); any int16 coefficients (Barrett-reduced first). Writes exactly 32 * d bytes.
void compress_encode(std::uint8_t* out, const Poly& p, int d) noexcept;
// Decompress_d(ByteDecode_d(in)) for d in {1, 4, 5, 10, 11}; reads exactly 32 * d bytes.
void decode_decompress(Poly& p, const std::uint8_t* in, int d) noexcept;
// ByteEncode_12 of a Barrett-reduced polynomial (canonical values). Writes 384 bytes.
void encode12(std::uint8_t* out, const Poly& p) noexcept;
// ByteDecode_12: 384 bytes to 12-bit values (not reduced; see below_q_vartime).
void decode12(Poly& p, const std::uint8_t* in) noexcept;
// The modulus check of FIPS 203, Section 7.2, on a public encoding: true when every 12-bit
// value is below q.
[[nodiscard]] bool is_reduced12_vartime(const std::uint8_t* in) noexcept;
// The same check on a polynomial decode12() produced from a public encoding.
[[nodiscard]] bool below_q_vartime(const Poly& p) noexcept;

// FIPS 203, Algorithm 8 (SamplePolyCBD_eta) for eta in {2, 3}; reads 64 * eta bytes.
void sample_poly_cbd(Poly& p, const std::uint8_t* in, int eta) noexcept;

// Scalar compression of one coefficient in [0, q) (FIPS 203, Section 4.2.1), by
// multiplication instead of division so the time never depends on the value.
[[nodiscard]] inline std::uint32_t compress(std::uint32_t x, int d) {
  // floor((x * 2^(d+1) + q) / 2q) == round(x * 2^d / q); the reciprocal is exact for every
  // numerator below 2^25 (checked exhaustively in the tests).
  constexpr std::uint64_t kRecip = ((std::uint64_t{1} << 40) + 2 * kQ - 1) / (2 * kQ);
  const std::uint64_t n = (static_cast<std::uint64_t>(x) << (d + 1)) + kQ;
  return static_cast<std::uint32_t>((n * kRecip) >> 40) & ((1u << d) - 1);
}
[[nodiscard]] inline std::int16_t decompress(std::uint32_t y, int d) {
  return static_cast<std::int16_t>((static_cast<std::uint32_t>(kQ) * y + (1u << (d - 1))) >> d);
}

// Which kernels run: AVX2 where the CPU has it, unless forced to portable (tests only).
[[nodiscard]] bool uses_avx2() noexcept;
void force_portable(bool portable) noexcept;

// The portable kernels, always built; the tests compare them with the dispatched ones.
namespace portable {
void ntt(Poly& p) noexcept;
void inv_ntt_to_mont(Poly& p) noexcept;
void basemul_acc(Poly& r, const Poly* a, const Poly* b, int k) noexcept;
void to_mont(Poly& p) noexcept;
void reduce(Poly& p) noexcept;
void compress_encode(std::uint8_t* out, const Poly& p, int d) noexcept;
void decode_decompress(Poly& p, const std::uint8_t* in, int d) noexcept;
void encode12(std::uint8_t* out, const Poly& p) noexcept;
void decode12(Poly& p, const std::uint8_t* in) noexcept;
void sample_poly_cbd(Poly& p, const std::uint8_t* in, int eta) noexcept;
}  // namespace portable

// The AVX2 kernels (only called when the CPU has AVX2). Each reads and writes exactly the
// bytes its portable twin does, never past them.
namespace avx2 {
void ntt(Poly& p) noexcept;
void inv_ntt_to_mont(Poly& p) noexcept;
void basemul_acc(Poly& r, const Poly* a, const Poly* b, int k) noexcept;
void to_mont(Poly& p) noexcept;
void reduce(Poly& p) noexcept;
void compress_encode(std::uint8_t* out, const Poly& p, int d) noexcept;
void decode_decompress(Poly& p, const std::uint8_t* in, int d) noexcept;
void encode12(std::uint8_t* out, const Poly& p) noexcept;
void decode12(Poly& p, const std::uint8_t* in) noexcept;
void sample_poly_cbd(Poly& p, const std::uint8_t* in, int eta) noexcept;
}  // namespace avx2

}  // namespace ostrel::mlkem
