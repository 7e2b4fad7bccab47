#pragma once
// The three ML-KEM parameter sets (FIPS 203, Table 2), selected by the module rank K, and
// the byte sizes that follow from them (FIPS 203, Table 3).

#include <cstddef>
#include <cstdint>

namespace ostrel::mlkem {

inline constexpr int kN = 256;
inline constexpr int kQ = 3329;
inline constexpr std::size_t kSymBytes = 32;      // d, z, m, rho, sigma, K, H(ek)
inline constexpr std::size_t kPolyBytes = 384;    // ByteEncode_12 of one polynomial

template <int K>
struct Params {
  static_assert(K == 2 || K == 3 || K == 4, "ML-KEM is defined for k = 2, 3, 4");
  static constexpr int kK = K;
  static constexpr int kEta1 = K == 2 ? 3 : 2;
  static constexpr int kEta2 = 2;
  static constexpr int kDu = K == 4 ? 11 : 10;
  static constexpr int kDv = K == 4 ? 5 : 4;

  static constexpr std::size_t kPkeDkLen = kPolyBytes * K;           // ByteEncode_12(s_hat)
  static constexpr std::size_t kEkLen = kPolyBytes * K + kSymBytes;  // ByteEncode_12(t_hat) || rho
  static constexpr std::size_t kDkLen = kPkeDkLen + kEkLen + 2 * kSymBytes;  // dk_pke || ek || H(ek) || z
  static constexpr std::size_t kC1Len = 32 * kDu * K;
  static constexpr std::size_t kC2Len = 32 * kDv;
  static constexpr std::size_t kCtLen = kC1Len + kC2Len;
};

static_assert(Params<2>::kEkLen == 800 && Params<2>::kDkLen == 1632 && Params<2>::kCtLen == 768);
static_assert(Params<3>::kEkLen == 1184 && Params<3>::kDkLen == 2400 && Params<3>::kCtLen == 1088);
static_assert(Params<4>::kEkLen == 1568 && Params<4>::kDkLen == 3168 && Params<4>::kCtLen == 1568);

}  // namespace ostrel::mlkem
