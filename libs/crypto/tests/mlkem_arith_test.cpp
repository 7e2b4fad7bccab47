// The polynomial arithmetic under ML-KEM: exact compression, reductions that stay in range,
// an NTT that really multiplies in R_q, and AVX2 kernels that equal the portable ones.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mlkem/poly.hpp"

namespace ostrel::mlkem {
namespace {

TEST(MlKemArith, CompressionEqualsExactRoundingForEveryCoefficient) {
  for (int d : {1, 4, 5, 10, 11}) {
    for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(kQ); ++x) {
      // round(x * 2^d / q) mod 2^d with exact integers.
      const std::uint64_t exact = ((static_cast<std::uint64_t>(x) << (d + 1)) + kQ) / (2 * kQ) % (1u << d);
      ASSERT_EQ(compress(x, d), exact) << "d=" << d << " x=" << x;
    }
    for (std::uint32_t y = 0; y < (1u << d); ++y) {
      const std::int64_t exact = (2 * static_cast<std::int64_t>(kQ) * y + (1 << d)) / (std::int64_t{1} << (d + 1));
      ASSERT_EQ(decompress(y, d), exact) << "d=" << d << " y=" << y;
    }
  }
}

TEST(MlKemArith, ReductionsAreCongruentAndInRange) {
  for (int a = -32768; a <= 32767; ++a) {
    const std::int16_t r = barrett_reduce(static_cast<std::int16_t>(a));
    ASSERT_EQ(((r - a) % kQ + kQ) % kQ, 0) << a;
    ASSERT_LE(std::abs(r), kQ / 2 + 1) << a;
    ASSERT_GE(to_unsigned(r), 0);
    ASSERT_LT(to_unsigned(r), kQ);
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 100000; ++i) {
    const auto a = static_cast<std::int16_t>(rng());
    // One factor is a twiddle or constant below q in magnitude, as in every use.
    const auto b = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * kQ - 1)) - (kQ - 1));
    const std::int16_t r = fqmul(a, b);
    // r * 2^16 == a * b (mod q), |r| < q.
    ASSERT_EQ(((static_cast<std::int64_t>(r) * 65536 - static_cast<std::int64_t>(a) * b) % kQ + kQ) % kQ, 0);
    ASSERT_LT(std::abs(r), kQ);
  }
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

Poly random_poly(std::mt19937& rng, int bound) {
  Poly p;
  for (auto& x : p.c) x = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * bound - 1)) - (bound - 1));
  return p;
}

int canonical(int x) { return ((x % kQ) + kQ) % kQ; }

// Runs a body on the AVX2 kernels (where the CPU has them) and on the portable ones.
class MlKemPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    force_portable(false);
    if (!GetParam() && !uses_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
    force_portable(GetParam());
  }
  void TearDown() override { force_portable(false); }
};

TEST_P(MlKemPaths, NttMultiplicationEqualsSchoolbookInRq) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    Poly a = random_poly(rng, kQ);
    Poly b = random_poly(rng, kQ);
    // Negacyclic schoolbook product mod q.
    std::array<std::int64_t, kN> expected{};
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < kN; ++j) {
        const std::int64_t prod = static_cast<std::int64_t>(a.c[i]) * b.c[j];
        if (i + j < kN) {
          expected[i + j] += prod;
        } else {
          expected[i + j - kN] -= prod;
        }
      }
    }
    ntt(a);
    ntt(b);
    Poly r;
    basemul_acc(r, &a, &b, 1);
    inv_ntt_to_mont(r);  // the factor R cancels the R^-1 of basemul_acc
    for (int i = 0; i < kN; ++i) {
      ASSERT_EQ(canonical(r.c[i]), canonical(static_cast<int>(expected[i] % kQ))) << trial << " " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MlKemPaths, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Portable" : "Avx2"; });

TEST(MlKemKernels, Avx2KernelsEqualPortableOnesBitForBit) {
  force_portable(false);
  if (!uses_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    {
      Poly x = random_poly(rng, kQ);
      Poly y = x;
      portable::ntt(x);
      avx2::ntt(y);
      ASSERT_EQ(x.c, y.c) << "ntt " << trial;
    }
    {
      Poly x = random_poly(rng, 32768);
      Poly y = x;
      portable::inv_ntt_to_mont(x);
      avx2::inv_ntt_to_mont(y);
      ASSERT_EQ(x.c, y.c) << "inv_ntt " << trial;
      x = random_poly(rng, 32768);
      y = x;
      portable::reduce(x);
      avx2::reduce(y);
      ASSERT_EQ(x.c, y.c) << "reduce " << trial;
      portable::to_mont(x);
      avx2::to_mont(y);
      ASSERT_EQ(x.c, y.c) << "to_mont " << trial;
    }
    for (int d : {1, 4, 5, 10, 11}) {
      // Exact-size inputs and guarded outputs: a kernel that reads or writes past its bytes
      // shows up here (and under the address sanitizer).
      const Poly x = random_poly(rng, 32768);
      const std::size_t len = 32 * static_cast<std::size_t>(d);
      std::vector<std::uint8_t> a(len + 32, 0xA5), b(len + 32, 0xA5);
      portable::compress_encode(a.data(), x, d);
      avx2::compress_encode(b.data(), x, d);
      ASSERT_EQ(a, b) << "compress_encode d=" << d << " " << trial;
      const std::vector<std::uint8_t> in = random_bytes(rng, len);
      Poly u, v;
      portable::decode_decompress(u, in.data(), d);
      avx2::decode_decompress(v, in.data(), d);
      ASSERT_EQ(u.c, v.c) << "decode_decompress d=" << d << " " << trial;
    }
    {
      const Poly x = random_poly(rng, kQ);
      std::vector<std::uint8_t> a(kPolyBytes + 32, 0xA5), b(kPolyBytes + 32, 0xA5);
      portable::encode12(a.data(), x);
      avx2::encode12(b.data(), x);
      ASSERT_EQ(a, b) << "encode12 " << trial;
      const std::vector<std::uint8_t> in = random_bytes(rng, kPolyBytes);
      Poly u, v;
      portable::decode12(u, in.data());
      avx2::decode12(v, in.data());
      ASSERT_EQ(u.c, v.c) << "decode12 " << trial;
    }
    for (int eta : {2, 3}) {
      const std::vector<std::uint8_t> in = random_bytes(rng, 64 * static_cast<std::size_t>(eta));
      Poly u, v;
      portable::sample_poly_cbd(u, in.data(), eta);
      avx2::sample_poly_cbd(v, in.data(), eta);
      ASSERT_EQ(u.c, v.c) << "sample_poly_cbd eta=" << eta << " " << trial;
    }
    for (int k = 1; k <= 4; ++k) {
      // Matrix entries or decoded keys (below 2^12) times NTT outputs.
      Poly a[4], b[4];
      for (int v = 0; v < k; ++v) {
        a[v] = random_poly(rng, 4096);
        b[v] = random_poly(rng, kQ);
      }
      Poly x, y;
      portable::basemul_acc(x, a, b, k);
      avx2::basemul_acc(y, a, b, k);
      ASSERT_EQ(x.c, y.c) << "basemul_acc k=" << k << " " << trial;
    }
  }
}

TEST(MlKemKernels, Avx2CompressionEqualsPortableForEveryInt16) {
  // The vector compression corrects a 16-bit quotient estimate; every input value of every d
  // is checked, 256 at a time.
  force_portable(false);
  if (!uses_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
  for (int d : {1, 4, 5, 10, 11}) {
    for (int first = -32768; first < 32768; first += kN) {
      Poly x;
      for (int i = 0; i < kN; ++i) x.c[i] = static_cast<std::int16_t>(first + i);
      std::vector<std::uint8_t> a(32 * static_cast<std::size_t>(d)), b(a.size());
      portable::compress_encode(a.data(), x, d);
      avx2::compress_encode(b.data(), x, d);
      ASSERT_EQ(a, b) << "d=" << d << " from " << first;
    }
  }
}

}  // namespace
}  // namespace ostrel::mlkem
