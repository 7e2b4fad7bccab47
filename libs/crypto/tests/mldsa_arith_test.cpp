// ML-DSA arithmetic: the rounding functions against their definitions over the whole of
// [0, q), the NTT against schoolbook multiplication, and the AVX2 kernels (NTT and 4-way
// Keccak sampling) against the portable code, down to whole signatures.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "keccak/keccak_x4.hpp"
#include "mldsa/kernels.hpp"
#include "mldsa/poly.hpp"
#include "mldsa/rounding.hpp"
#include "ostrel/crypto/sig.hpp"

namespace ostrel::mldsa {
namespace {

// FIPS 204, Algorithm 36 written out literally: r mod+- 2 gamma2, with the q - 1 corner case.
Split decompose_reference(std::int32_t r, std::int32_t gamma2) {
  // r0 starts as r mod alpha in [0, alpha) and is moved into (-alpha/2, alpha/2]. With q = 8380417
  // and gamma2 = (q - 1) / 88 = 95232, alpha is 190464, and r = q - 1 = 44 * alpha gives r0 = 0,
  // so the corner case returns high 0 and low -1.
  const std::int32_t alpha = 2 * gamma2;
  std::int32_t r0 = r % alpha;
  if (r0 > alpha / 2) r0 -= alpha;
  if (r - r0 == kQ - 1) return {0, r0 - 1};
  return {(r - r0) / alpha, r0};
}

// Uses plain comparisons over all of [0, q) with one FAIL() at the first mismatch, which ends the
// test and prints both results. One assertion per value would mean millions of gtest checks.
TEST(MlDsaRounding, DecomposeMatchesTheDefinitionOverAllOfZq) {
  for (std::int32_t r = 0; r < kQ; ++r) {
    // These are the two gamma2 values of FIPS 204: (q - 1) / 88 for ML-DSA-44 and (q - 1) / 32 for
    // ML-DSA-65 and -87.
    const Split a = decompose<(kQ - 1) / 88>(r);
    const Split ea = decompose_reference(r, (kQ - 1) / 88);
    const Split b = decompose<(kQ - 1) / 32>(r);
    const Split eb = decompose_reference(r, (kQ - 1) / 32);
    if (a.high != ea.high || a.low != ea.low || b.high != eb.high || b.low != eb.low) {
      FAIL() << "r = " << r << ": gamma2=(q-1)/88 gives " << a.high << "," << a.low << " expected " << ea.high << ","
             << ea.low << "; (q-1)/32 gives " << b.high << "," << b.low << " expected " << eb.high << "," << eb.low;
    }
  }
}

TEST(MlDsaRounding, Power2RoundMatchesTheDefinitionOverAllOfZq) {
  for (std::int32_t r = 0; r < kQ; ++r) {
    // This is a centered remainder in (-2^(d-1), 2^(d-1)]. For example, r = 2^(d-1) keeps r0 =
    // 2^(d-1) and high 0, while r = 2^(d-1) + 1 gets r0 = 1 - 2^(d-1) and high 1.
    std::int32_t r0 = r % (1 << kD);
    if (r0 > (1 << (kD - 1))) r0 -= 1 << kD;
    const Split s = power2round(r);
    if (s.low != r0 || s.high != (r - r0) >> kD) FAIL() << "r = " << r;
  }
}

// FIPS 204, Lemma in section 7.4: UseHint(MakeHint(z, r), r) = HighBits(r + z) for |z| <= gamma2.
template <std::int32_t Gamma2>
void check_hints() {
  // The seed is fixed. r + z can fall below 0 or reach q, so freeze is applied before either hint
  // function sees it.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> rd(0, kQ - 1), zd(-Gamma2, Gamma2);
  for (int i = 0; i < 2000000; ++i) {
    const std::int32_t r = rd(rng), z = zd(rng);
    const std::int32_t rz = freeze(r + z);
    const std::int32_t h = make_hint<Gamma2>(r, rz);
    ASSERT_EQ(use_hint_vartime<Gamma2>(h, r), high_bits<Gamma2>(rz)) << "r=" << r << " z=" << z;
  }
}
TEST(MlDsaRounding, UseHintRecoversTheHighBitsThatMakeHintRecorded) {
  // ASSERT_EQ inside check_hints returns only from the helper, so the second gamma2 still runs
  // after a failure in the first.
  check_hints<(kQ - 1) / 88>();
  check_hints<(kQ - 1) / 32>();
}

Poly random_poly(std::mt19937& rng, std::int32_t bound) {
  std::uniform_int_distribution<std::int32_t> d(-bound, bound);
  Poly p;
  for (auto& c : p.c) c = d(rng);
  return p;
}

// a * b in Z_q[X]/(X^256 + 1), the slow way.
Poly schoolbook(const Poly& a, const Poly& b) {
  // Products are reduced mod q before summing, so 256 terms fit in int64. Because X^256 = -1, a
  // degree i + j of 256 or more wraps with its sign flipped; for example, i = 255 and j = 1 is
  // subtracted at index 0.
  std::int64_t acc[kN] = {};
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      const std::int64_t p = std::int64_t{a.c[i]} * b.c[j] % kQ;
      if (i + j < kN) {
        acc[i + j] += p;
      } else {
        acc[i + j - kN] -= p;
      }
    }
  }
  Poly r;
  // C++ % keeps a negative sign, so adding q and reducing again puts each coefficient in [0, q).
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int32_t>(((acc[i] % kQ) + kQ) % kQ);
  return r;
}

// SetUp skips the AVX2 instance on processors without AVX2 and forces the chosen backend. TearDown
// restores the default, which is AVX2 where available.
class MlDsaBackends : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Avx2 && !avx2_available()) GTEST_SKIP() << "this processor has no AVX2";
    force_backend(GetParam());
  }
  void TearDown() override { force_backend(avx2_available() ? Backend::Avx2 : Backend::Portable); }
};

TEST_P(MlDsaBackends, NttProductEqualsSchoolbookProduct) {
  std::mt19937 rng(1);
  for (int round = 0; round < 20; ++round) {
    // The output equals the plain product only if invntt_tomont cancels the factor that
    // pointwise_montgomery leaves. freeze then puts each coefficient in [0, q), like schoolbook's
    // result.
    const Poly a = random_poly(rng, kQ - 1), b = random_poly(rng, kQ - 1);
    Poly ah = a, bh = b, r;
    poly::ntt(ah);
    poly::ntt(bh);
    poly::pointwise_montgomery(r, ah, bh);
    poly::invntt_tomont(r);
    for (auto& c : r.c) c = freeze(c);
    const Poly expected = schoolbook(a, b);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(r.c[i], expected.c[i]) << "coefficient " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, MlDsaBackends, ::testing::Values(Backend::Portable, Backend::Avx2),
                         [](const auto& info) { return info.param == Backend::Avx2 ? "Avx2" : "Portable"; });

TEST(MlDsaKernels, Avx2KernelsGiveTheSameCoefficientsAsThePortableOnes) {
  if (!avx2_available()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(2);
  for (int round = 0; round < 200; ++round) {
    // b reaches 9q in magnitude. memcmp requires identical stored values, not just equal residues,
    // so both backends must reduce alike.
    const Poly a = random_poly(rng, kQ - 1), b = random_poly(rng, 9 * kQ);
    Poly p1 = a, p2 = a;
    poly::portable::ntt(p1);
    poly::avx2::ntt(p2);
    ASSERT_EQ(0, std::memcmp(p1.c, p2.c, sizeof p1.c)) << "ntt";
    p1 = a;
    p2 = a;
    poly::portable::invntt_tomont(p1);
    poly::avx2::invntt_tomont(p2);
    ASSERT_EQ(0, std::memcmp(p1.c, p2.c, sizeof p1.c)) << "invntt";
    Poly r1, r2;
    poly::portable::pointwise_montgomery(r1, a, b);
    poly::avx2::pointwise_montgomery(r2, a, b);
    ASSERT_EQ(0, std::memcmp(r1.c, r2.c, sizeof r1.c)) << "pointwise";
    const Poly va[3] = {a, b, a}, vb[3] = {b, a, b};
    poly::portable::pointwise_acc_montgomery(r1, va, vb, 3);
    poly::avx2::pointwise_acc_montgomery(r2, va, vb, 3);
    ASSERT_EQ(0, std::memcmp(r1.c, r2.c, sizeof r1.c)) << "pointwise_acc";
  }
}

template <std::int32_t Gamma2>
void compare_signing_kernels() {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int32_t> in_q(0, kQ - 1), small(-300000, 300000), pick(0, 3);
  for (int round = 0; round < 300; ++round) {
    Poly w, y, p, a1, a2;
    for (int j = 0; j < kN; ++j) {
      // Values near the interval ends and the wrap-around corner, besides uniform ones.
      const int kind = pick(rng);
      // kind 0 puts w just below q - 1, kind 1 just above 0, and kinds 2 and 3 anywhere in [0, q).
      // The & 0xFF also maps negative draws to 0..255.
      w.c[j] = kind == 0 ? kQ - 1 - (small(rng) & 0xFF) : kind == 1 ? (small(rng) & 0xFF) : in_q(rng);
      y.c[j] = small(rng) * 2;
      p.c[j] = small(rng) / (1 + pick(rng) * 40);
    }
    kernels::portable::high_bits<Gamma2>(a1, w);
    kernels::avx2::high_bits<Gamma2>(a2, w);
    ASSERT_EQ(0, std::memcmp(a1.c, a2.c, sizeof a1.c)) << "high_bits";
    // Bounds run from 1 to 2^22. Both the returned verdict and the written coefficients must
    // match.
    for (std::int32_t bound : {std::int32_t{1}, Gamma2 - 196, (1 << 19) - 196, std::int32_t{1} << 22}) {
      ASSERT_EQ(kernels::portable::add_check_norm(a1, y, p, bound), kernels::avx2::add_check_norm(a2, y, p, bound));
      ASSERT_EQ(0, std::memcmp(a1.c, a2.c, sizeof a1.c)) << "add_check_norm";
      ASSERT_EQ(kernels::portable::sub_check_low_bits<Gamma2>(a1, w, p, bound),
                kernels::avx2::sub_check_low_bits<Gamma2>(a2, w, p, bound));
      ASSERT_EQ(0, std::memcmp(a1.c, a2.c, sizeof a1.c)) << "sub_check_low_bits";
    }
    Poly h;
    for (int j = 0; j < kN; ++j) h.c[j] = pick(rng) & 1;
    kernels::portable::use_hints<Gamma2>(a1, h, w);
    kernels::avx2::use_hints<Gamma2>(a2, h, w);
    ASSERT_EQ(0, std::memcmp(a1.c, a2.c, sizeof a1.c)) << "use_hints";
    // Both counters start at 5 rather than 0, so the check also covers how each kernel treats a
    // count passed in.
    std::uint32_t ones1 = 5, ones2 = 5;
    ASSERT_EQ(kernels::portable::make_hints<Gamma2>(a1, w, p, ones1),
              kernels::avx2::make_hints<Gamma2>(a2, w, p, ones2));
    ASSERT_EQ(ones1, ones2);
    ASSERT_EQ(0, std::memcmp(a1.c, a2.c, sizeof a1.c)) << "make_hints";
  }
}

TEST(MlDsaKernels, Avx2SigningStepsMatchThePortableOnes) {
  if (!avx2_available()) GTEST_SKIP() << "this processor has no AVX2";
  compare_signing_kernels<(kQ - 1) / 88>();
  compare_signing_kernels<(kQ - 1) / 32>();
}

// Whole key generation and signing on every combination of NTT and Keccak backends.
TEST(MlDsaKernels, SignaturesAreIdenticalOnEveryBackend) {
  // There are four runs per profile: portable or AVX2 NTT, each with portable or vector Keccak,
  // all signing with a fixed seed. Signing is deterministic, so every signature must equal the
  // first.
  const std::vector<std::uint8_t> seed(32, 0x42), msg = {'b', 'a', 'c', 'k', 'e', 'n', 'd'};
  for (Profile p : {Profile::BASE, Profile::STRONG, Profile::ULTRA}) {
    std::vector<std::vector<std::uint8_t>> sigs;
    for (bool portable_ntt : {true, false}) {
      for (bool portable_keccak : {true, false}) {
        force_backend(portable_ntt ? Backend::Portable : Backend::Avx2);
        keccak::force_portable_x4(portable_keccak);
        auto s = sig::sign(p, seed, msg);
        ASSERT_TRUE(s.ok());
        sigs.push_back(s.value());
        auto kp = sig::internal::keygen(p, std::span<const std::uint8_t, 32>(seed.data(), 32));
        EXPECT_TRUE(sig::verify(p, kp.public_key, msg, s.value()));
      }
    }
    force_backend(avx2_available() ? Backend::Avx2 : Backend::Portable);
    keccak::force_portable_x4(false);
    for (const auto& s : sigs) EXPECT_EQ(s, sigs.front()) << "profile " << static_cast<int>(p);
  }
}

}  // namespace
}  // namespace ostrel::mldsa
