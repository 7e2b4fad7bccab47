#pragma once
// ML-DSA parameter sets (FIPS 204, Table 1) and the byte sizes that follow from them
// (Table 2). One template serves the three sets; the constants below are the only place a
// set differs.

#include <cstddef>
#include <cstdint>

namespace ostrel::mldsa {

inline constexpr std::int32_t kQ = 8380417;  // 2^23 - 2^13 + 1
inline constexpr int kN = 256;
inline constexpr int kD = 13;                // dropped bits of t
inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kTrBytes = 64;
inline constexpr std::size_t kMuBytes = 64;
inline constexpr std::size_t kRhoPrimeBytes = 64;

constexpr int bitlen(std::uint32_t x) {
  int n = 0;
  while (x != 0) {
    ++n;
    x >>= 1;
  }
  return n;
}

// K rows and L columns of A; the rest is a function of the pair.
template <int K, int L>
struct Params {
  static_assert((K == 4 && L == 4) || (K == 6 && L == 5) || (K == 8 && L == 7), "not an ML-DSA parameter set");
  static constexpr int kK = K;
  static constexpr int kL = L;
  static constexpr int kEta = (K == 6) ? 4 : 2;
  static constexpr int kTau = (K == 4) ? 39 : (K == 6) ? 49 : 60;
  static constexpr int kLambda = (K == 4) ? 128 : (K == 6) ? 192 : 256;
  static constexpr std::int32_t kGamma1 = (K == 4) ? (1 << 17) : (1 << 19);
  static constexpr std::int32_t kGamma2 = (K == 4) ? (kQ - 1) / 88 : (kQ - 1) / 32;
  static constexpr int kOmega = (K == 4) ? 80 : (K == 6) ? 55 : 75;
  static constexpr std::int32_t kBeta = kTau * kEta;

  static constexpr std::size_t kCTildeBytes = kLambda / 4;
  static constexpr int kEtaBits = bitlen(2 * kEta);                      // 3 or 4
  static constexpr int kZBits = 1 + bitlen(kGamma1 - 1);                  // 18 or 20
  static constexpr int kW1Bits = bitlen((kQ - 1) / (2 * kGamma2) - 1);    // 6 or 4
  static constexpr int kT1Bits = bitlen(kQ - 1) - kD;                     // 10
  static constexpr std::size_t kPolyEtaBytes = 32 * kEtaBits;
  static constexpr std::size_t kPolyZBytes = 32 * kZBits;
  static constexpr std::size_t kPolyW1Bytes = 32 * kW1Bits;
  static constexpr std::size_t kPolyT1Bytes = 32 * kT1Bits;
  static constexpr std::size_t kPolyT0Bytes = 32 * kD;

  static constexpr std::size_t kPublicKeyBytes = kSeedBytes + K * kPolyT1Bytes;
  static constexpr std::size_t kSecretKeyBytes =
      2 * kSeedBytes + kTrBytes + (L + K) * kPolyEtaBytes + K * kPolyT0Bytes;
  static constexpr std::size_t kSignatureBytes = kCTildeBytes + L * kPolyZBytes + kOmega + K;
};

using MlDsa44 = Params<4, 4>;
using MlDsa65 = Params<6, 5>;
using MlDsa87 = Params<8, 7>;

// FIPS 204, Table 2.
static_assert(MlDsa44::kPublicKeyBytes == 1312 && MlDsa44::kSecretKeyBytes == 2560 && MlDsa44::kSignatureBytes == 2420);
static_assert(MlDsa65::kPublicKeyBytes == 1952 && MlDsa65::kSecretKeyBytes == 4032 && MlDsa65::kSignatureBytes == 3309);
static_assert(MlDsa87::kPublicKeyBytes == 2592 && MlDsa87::kSecretKeyBytes == 4896 && MlDsa87::kSignatureBytes == 4627);
// FIPS 204, Table 1 (beta = tau * eta).
static_assert(MlDsa44::kBeta == 78 && MlDsa65::kBeta == 196 && MlDsa87::kBeta == 120);

}  // namespace ostrel::mldsa
