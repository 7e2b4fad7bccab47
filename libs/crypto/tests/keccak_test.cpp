/*
 * Checks the Keccak code against OpenSSL: SHA3-256, SHA3-512, SHAKE128 and SHAKE256 over lengths
 * around the rate boundaries, incremental absorb and squeeze against one-shot output, the BMI and
 * vector permutations against scalar ones, and the four-lane x4 sponges lane by lane.
 * openssl_digest supplies every expected value. pattern and random_bytes build inputs from fixed
 * formulas or seeds, so a failure repeats on the next run. The KeccakX4 fixture runs its tests
 * once per kernel choice through the force_portable_x4 and force_avx2_x4 switches and clears both
 * after each test.
 */
#include "keccak/keccak.hpp"
#include "keccak/keccak_x4.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

namespace ostrel::keccak {
namespace {

// Reference digest through OpenSSL EVP. SHAKE is finalized to exactly out_len bytes, while fixed
// hashes write their own size, so callers pass 32 or 64 for those. EXPECT_EQ is used because gtest
// ASSERT macros only compile in functions returning void.
std::vector<std::uint8_t> openssl_digest(const EVP_MD* md, const std::vector<std::uint8_t>& in, std::size_t out_len) {
  std::vector<std::uint8_t> out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, in.data(), in.size()), 1);
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
  } else {
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), nullptr), 1);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

// Byte i is (i * 31 + 7) truncated to 8 bits: i = 0 gives 7, i = 1 gives 38, and i = 9 gives 286 -
// 256 = 30.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return v;
}

// Input lengths around every rate (72, 136, 168) and their multiples.
const std::size_t kLengths[] = {0, 1, 71, 72, 73, 135, 136, 137, 167, 168, 169, 271, 272, 273, 335, 336, 337, 1000};

TEST(Keccak, FixedLengthHashesMatchOpenSsl) {
  for (std::size_t n : kLengths) {
    const auto in = pattern(n);
    std::array<std::uint8_t, 32> d256;
    std::array<std::uint8_t, 64> d512;
    sha3_256(in, d256);
    sha3_512(in, d512);
    EXPECT_EQ(std::vector<std::uint8_t>(d256.begin(), d256.end()), openssl_digest(EVP_sha3_256(), in, 32)) << n;
    EXPECT_EQ(std::vector<std::uint8_t>(d512.begin(), d512.end()), openssl_digest(EVP_sha3_512(), in, 64)) << n;
  }
}

// Output lengths sit around one, two and three 168-byte SHAKE128 blocks (504 = 3 * 168), so
// squeezes that need another permutation are covered for both XOFs.
TEST(Keccak, ShakeOutputsMatchOpenSslAcrossRateBoundaries) {
  for (std::size_t n : kLengths) {
    for (std::size_t out_len : {1, 32, 167, 168, 169, 336, 337, 504}) {
      const auto in = pattern(n);
      std::vector<std::uint8_t> s128(out_len), s256(out_len);
      shake128(in, s128);
      shake256(in, s256);
      EXPECT_EQ(s128, openssl_digest(EVP_shake128(), in, out_len)) << n << "/" << out_len;
      EXPECT_EQ(s256, openssl_digest(EVP_shake256(), in, out_len)) << n << "/" << out_len;
    }
  }
}

// Input pieces are 1 + 166 + 2 + 200 + 131 = 500. The first two fill 167 of the 168-byte block, so
// the 2-byte piece crosses it. Output pieces 5 + 163 end exactly on a block, then come a whole
// block, one byte opening the next, and 363 more, making 700.
TEST(Keccak, IncrementalAbsorbAndSqueezeEqualOneShot) {
  const auto in = pattern(500);
  std::vector<std::uint8_t> whole(700);
  shake128(in, whole);
  Shake128 inc;
  // Uneven pieces straddle block boundaries.
  std::size_t at = 0;
  for (std::size_t piece : {1, 166, 2, 200, 131}) {
    inc.absorb(std::span(in).subspan(at, piece));
    at += piece;
  }
  ASSERT_EQ(at, in.size());
  std::vector<std::uint8_t> out(700);
  std::size_t got = 0;
  for (std::size_t piece : {5, 163, 168, 1, 363}) {
    inc.squeeze(std::span(out).subspan(got, piece));
    got += piece;
  }
  EXPECT_EQ(out, whole);
}

// Uses a fixed seed and 50 random states. Each state goes through one generic and one BMI
// permutation, and the two results must agree word for word.
TEST(Keccak, BmiPermutationEqualsGenericOne) {
  if (!permute_uses_bmi()) GTEST_SKIP() << "this CPU has no BMI1 and BMI2";
  std::mt19937_64 rng(3);
  for (int trial = 0; trial < 50; ++trial) {
    State a;
    for (auto& w : a) w = rng();
    State b = a;
    permute_generic(a);
    permute_bmi(b);
    ASSERT_EQ(a, b) << trial;
  }
}

// Runs a body once on the AVX2 path (where the CPU has it) and once on the portable path.
// Which x4 kernel a run uses: the CPU's best vector kernel (AVX-512VL where present), the AVX2
// one, or the portable one.
enum class X4Path { kBest, kAvx2, kPortable };

// SetUp clears both switches first, so x4_uses_avx2() reports the CPU rather than a choice left by
// an earlier test. It then skips the vector paths on a CPU without AVX2 and forces portable or
// AVX2 as asked; kBest forces neither.
class KeccakX4 : public ::testing::TestWithParam<X4Path> {
 protected:
  void SetUp() override {
    force_portable_x4(false);
    force_avx2_x4(false);
    if (GetParam() != X4Path::kPortable && !x4_uses_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
    force_portable_x4(GetParam() == X4Path::kPortable);
    force_avx2_x4(GetParam() == X4Path::kAvx2);
  }
  void TearDown() override {
    force_portable_x4(false);
    force_avx2_x4(false);
  }
};

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Each lane gets its own random input, so a kernel that mixed lanes would break one stream. Input
// lengths bracket the 136- and 168-byte rates, and output reaches 840 = 5 * 168 bytes.
TEST_P(KeccakX4, EachStreamEqualsTheSingleSponge) {
  std::mt19937_64 rng(42);
  for (std::size_t in_len : {0, 1, 33, 34, 66, 135, 136, 137, 167, 168, 169, 400}) {
    for (std::size_t out_len : {1, 32, 135, 136, 137, 168, 169, 504, 840}) {
      std::vector<std::uint8_t> in[4];
      for (auto& v : in) v = random_bytes(rng, in_len);
      std::vector<std::uint8_t> a[4], b[4];
      for (int j = 0; j < 4; ++j) a[j].resize(out_len), b[j].resize(out_len);
      shake128_x4(in[0].data(), in[1].data(), in[2].data(), in[3].data(), in_len, a[0].data(), a[1].data(),
                  a[2].data(), a[3].data(), out_len);
      shake256_x4(in[0].data(), in[1].data(), in[2].data(), in[3].data(), in_len, b[0].data(), b[1].data(),
                  b[2].data(), b[3].data(), out_len);
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(a[j], openssl_digest(EVP_shake128(), in[j], out_len)) << in_len << "/" << out_len << "/" << j;
        EXPECT_EQ(b[j], openssl_digest(EVP_shake256(), in[j], out_len)) << in_len << "/" << out_len << "/" << j;
      }
    }
  }
}

// Absorb pieces 3 + 165 end exactly on a block before 1 + 131 finish the 300 bytes. Squeezing
// three whole blocks, then 5 + 163 + 32, gives 3 * 168 + 200 = 704 bytes per lane.
TEST_P(KeccakX4, IncrementalPiecesAndWholeBlocksEqualOneShot) {
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> in[4];
  for (auto& v : in) v = random_bytes(rng, 300);
  Shake128x4 xof;
  std::size_t at = 0;
  for (std::size_t piece : {3, 165, 1, 131}) {
    xof.absorb(in[0].data() + at, in[1].data() + at, in[2].data() + at, in[3].data() + at, piece);
    at += piece;
  }
  ASSERT_EQ(at, 300u);
  std::vector<std::uint8_t> out[4];
  for (auto& v : out) v.resize(3 * 168 + 200);
  xof.squeeze_blocks(out[0].data(), out[1].data(), out[2].data(), out[3].data(), 3);
  std::size_t got = 3 * 168;
  for (std::size_t piece : {5, 163, 32}) {
    xof.squeeze(out[0].data() + got, out[1].data() + got, out[2].data() + got, out[3].data() + got, piece);
    got += piece;
  }
  for (int j = 0; j < 4; ++j) EXPECT_EQ(out[j], openssl_digest(EVP_shake128(), in[j], out[j].size())) << j;
}

// Each permute() advances all four lanes, so a lane's output must be read after the permute that
// makes it and before the next one. Lane 3 is read right after the first permute and then idles.
TEST_P(KeccakX4, LanesWithTheirOwnRatesPaddingsAndRestartsEqualSingleSponges) {
  // Lane 0: SHA3-256 of 300 bytes; lane 1: SHAKE128 of 34 bytes, three blocks out; lane 2:
  // SHA3-512 of 72 bytes (a block of padding only), then restarted on SHAKE256 of 5 bytes;
  // lane 3 idles after one permutation of its SHAKE256 input.
  std::mt19937_64 rng(9);
  const auto m0 = random_bytes(rng, 300), m1 = random_bytes(rng, 34), m2 = random_bytes(rng, 72),
             m2b = random_bytes(rng, 5), m3 = random_bytes(rng, 33);
  LanesX4 x;
  std::vector<std::uint8_t> out0(32), out1, out2(64), out2b(200), out3(136);
  // Permutation 1: every lane absorbs its first block.
  x.absorb(0, m0.data(), 136);
  x.absorb(1, m1.data(), 34);
  // 0x1F is the SHAKE padding byte and 0x06 the SHA3 one. The other arguments are the lane, the
  // bytes already in the block and the rate.
  x.pad(1, 34, 168, 0x1F);
  x.absorb(2, m2.data(), 72);
  x.absorb(3, m3.data(), 33);
  x.pad(3, 33, 136, 0x1F);
  x.permute();
  std::uint8_t block[168];
  x.squeeze(1, block, 168);
  out1.insert(out1.end(), block, block + 168);
  x.squeeze(3, out3.data(), 136);
  x.absorb(0, m0.data() + 136, 136);
  // Lane 2's 72 bytes filled a whole SHA3-512 block, so its padding goes alone into a new block at
  // offset 0.
  x.pad(2, 0, 72, 0x06);
  x.permute();
  x.squeeze(1, block, 168);
  out1.insert(out1.end(), block, block + 168);
  x.squeeze(2, out2.data(), 64);
  x.reset(2);
  x.absorb(2, m2b.data(), 5);
  x.pad(2, 5, 136, 0x1F);
  x.absorb(0, m0.data() + 272, 28);
  x.pad(0, 28, 136, 0x06);
  x.permute();
  x.squeeze(1, block, 168);
  out1.insert(out1.end(), block, block + 168);
  x.squeeze(0, out0.data(), 32);
  x.squeeze(2, out2b.data(), 136);
  // Only lane 2 still needs output: 136 bytes came from the third permutation, and this one gives
  // the last 64 of its 200.
  x.permute();
  x.squeeze(2, out2b.data() + 136, 64);
  EXPECT_EQ(out0, openssl_digest(EVP_sha3_256(), m0, 32));
  EXPECT_EQ(out1, openssl_digest(EVP_shake128(), m1, 3 * 168));
  EXPECT_EQ(out2, openssl_digest(EVP_sha3_512(), m2, 64));
  EXPECT_EQ(out2b, openssl_digest(EVP_shake256(), m2b, 200));
  EXPECT_EQ(out3, openssl_digest(EVP_shake256(), m3, 136));
}

INSTANTIATE_TEST_SUITE_P(Paths, KeccakX4, ::testing::Values(X4Path::kBest, X4Path::kAvx2, X4Path::kPortable),
                         [](const auto& p) {
                           switch (p.param) {
                             case X4Path::kBest:
                               return "Best";
                             case X4Path::kAvx2:
                               return "Avx2";
                             default:
                               return "Portable";
                           }
                         });

// Expected values come from unpacking each lane into a scalar State, permuting it and packing it
// back. Word i of lane j sits at lanes[4 * i + j], so lane 2's word 5 is lanes[22]. The AVX-512
// kernel runs only where cpu_has_x4_avx512() reports it.
TEST(KeccakX4Paths, VectorPermutationsEqualFourScalarPermutations) {
  struct Kernel {
    const char* name;
    bool available;
    void (*permute)(StateX4&) noexcept;
  };
  force_portable_x4(false);
  if (!x4_uses_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
  const Kernel kernels[] = {{"avx2", true, permute_x4_avx2}, {"avx512", cpu_has_x4_avx512(), permute_x4_avx512}};
  std::mt19937_64 rng(1);
  for (const Kernel& k : kernels) {
    if (!k.available) continue;
    for (int trial = 0; trial < 50; ++trial) {
      StateX4 s;
      for (auto& w : s.lanes) w = rng();
      StateX4 expected = s;
      for (int j = 0; j < 4; ++j) {
        State one;
        for (int i = 0; i < 25; ++i) one[i] = expected.lanes[4 * i + j];
        permute(one);
        for (int i = 0; i < 25; ++i) expected.lanes[4 * i + j] = one[i];
      }
      k.permute(s);
      EXPECT_EQ(s.lanes, expected.lanes) << k.name << " " << trial;
    }
  }
}

}  // namespace
}  // namespace ostrel::keccak
