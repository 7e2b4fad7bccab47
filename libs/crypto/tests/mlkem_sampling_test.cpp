// Sampling of the ML-KEM matrix and noise: the vector rejection step equals the scalar one,
// and the four-lane scheduler gives every polynomial and hash exactly as one SHAKE or SHA-3
// sponge per stream would, whatever mix of jobs shares the lanes.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "keccak/keccak.hpp"
#include "keccak/keccak_x4.hpp"
#include "mlkem/poly.hpp"
#include "mlkem/sampling.hpp"

namespace ostrel::mlkem {
namespace {

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(MlKemSampling, Avx2RejectionEqualsPortable) {
  force_portable(false);
  if (!uses_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
  std::mt19937_64 rng(17);
  // Starting counts near the end exercise the stop at 256 inside and after the vector loop;
  // lengths that are not multiples of 24 exercise the scalar tail.
  for (unsigned have : {0u, 17u, 200u, 240u, 241u, 250u, 255u, 256u}) {
    for (std::size_t len : {0, 3, 23, 24, 27, 168, 336, 504, 1002}) {
      for (int trial = 0; trial < 20; ++trial) {
        auto buf = random_bytes(rng, len);
        if (trial % 2 == 1) {
          // Every second candidate rejected: its top nibble is forced to 0xF.
          for (std::size_t i = 0; i + 2 < len; i += 3) buf[i + 2] |= 0xF0;
        }
        Poly a, b;
        a.c.fill(-1);
        b.c.fill(-1);
        const unsigned na = portable::rej_uniform_vartime(a.c.data(), have, buf.data(), len);
        const unsigned nb = avx2::rej_uniform_vartime(b.c.data(), have, buf.data(), len);
        ASSERT_EQ(na, nb) << have << "/" << len << "/" << trial;
        for (unsigned i = have; i < na; ++i) ASSERT_EQ(a.c[i], b.c[i]) << have << "/" << len << "/" << i;
      }
    }
  }
}

// The same results one stream at a time with the scalar sponges and portable kernels.
Poly reference_matrix_entry(const std::uint8_t* rho, int i, int j) {
  std::array<std::uint8_t, 34> in;
  std::copy(rho, rho + 32, in.begin());
  in[32] = static_cast<std::uint8_t>(j);
  in[33] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> out(168 * 12);
  keccak::shake128(in, out);
  Poly p;
  const unsigned n = portable::rej_uniform_vartime(p.c.data(), 0, out.data(), out.size());
  EXPECT_EQ(n, 256u);
  return p;
}

Poly reference_noise(const std::uint8_t* seed, std::uint8_t nonce, int eta) {
  std::array<std::uint8_t, 33> in;
  std::copy(seed, seed + 32, in.begin());
  in[32] = nonce;
  std::vector<std::uint8_t> out(64 * static_cast<std::size_t>(eta));
  keccak::shake256(in, out);
  Poly p;
  portable::sample_poly_cbd(p, out.data(), eta);
  return p;
}

class MlKemScheduler : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    force_portable(false);
    keccak::force_portable_x4(false);
    if (!GetParam() && !(uses_avx2() && keccak::x4_uses_avx2())) GTEST_SKIP() << "this CPU has no AVX2";
    force_portable(GetParam());
    keccak::force_portable_x4(GetParam());
  }
  void TearDown() override {
    force_portable(false);
    keccak::force_portable_x4(false);
  }
};

TEST_P(MlKemScheduler, EveryJobEqualsItsOwnSponge) {
  std::mt19937_64 rng(23);
  struct Case {
    int k;            // matrix rank, 0 for none
    int noise_count;  // noise polynomials
    int eta;          // of the first half of them; the rest have eta 2
    int hash;         // 0 none, 1 SHA3-256, 2 SHAKE256
    std::size_t hash_len;
  };
  const Case cases[] = {
      {2, 4, 3, 0, 0},       {3, 6, 2, 0, 0},    {4, 8, 2, 0, 0},    {3, 0, 2, 1, 1184},  {2, 0, 2, 1, 800},
      {4, 0, 2, 1, 1568},    {3, 6, 2, 2, 1120}, {2, 4, 3, 2, 800},  {4, 8, 2, 2, 1600},  {0, 7, 2, 0, 0},
      {0, 5, 3, 0, 0},       {0, 0, 2, 1, 0},    {0, 1, 2, 2, 136},  {1, 0, 2, 2, 135},   {3, 2, 3, 1, 137},
  };
  for (const Case& c : cases) {
    for (int trial = 0; trial < 3; ++trial) {
      const auto rho = random_bytes(rng, 32);
      const auto seed = random_bytes(rng, 32);
      const auto message = random_bytes(rng, c.hash_len);
      std::vector<Poly> matrix(static_cast<std::size_t>(c.k * c.k));
      std::vector<Poly> noise(static_cast<std::size_t>(c.noise_count));
      std::vector<NoiseJob> noise_jobs;
      for (int i = 0; i < c.noise_count; ++i) {
        noise_jobs.push_back({&noise[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(3 * i + 1),
                              2 * i < c.noise_count ? c.eta : 2});
      }
      std::array<std::uint8_t, 32> digest{};
      const HashJob hash{message.data(), message.size(), c.hash == 1 ? kPadSha3 : kPadShake, digest.data()};
      SamplingJobs jobs;
      if (c.k > 0) {
        jobs.matrix = matrix.data();
        jobs.k = c.k;
        jobs.rho = rho.data();
      }
      jobs.noise = noise_jobs.data();
      jobs.noise_count = c.noise_count;
      jobs.seed = seed.data();
      jobs.hash = c.hash != 0 ? &hash : nullptr;
      sample(jobs);

      for (int i = 0; i < c.k; ++i) {
        for (int j = 0; j < c.k; ++j) {
          ASSERT_EQ(matrix[static_cast<std::size_t>(i * c.k + j)].c, reference_matrix_entry(rho.data(), i, j).c)
              << "k=" << c.k << " A[" << i << "][" << j << "]";
        }
      }
      for (const NoiseJob& job : noise_jobs) {
        ASSERT_EQ(job.out->c, reference_noise(seed.data(), job.nonce, job.eta).c)
            << "k=" << c.k << " nonce " << int{job.nonce} << " eta " << job.eta;
      }
      if (c.hash != 0) {
        std::array<std::uint8_t, 32> expected;
        if (c.hash == 1) {
          keccak::sha3_256(message, expected);
        } else {
          keccak::shake256(message, expected);
        }
        ASSERT_EQ(digest, expected) << "hash " << c.hash << " of " << c.hash_len << " bytes";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MlKemScheduler, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Portable" : "Avx2"; });

}  // namespace
}  // namespace ostrel::mlkem
