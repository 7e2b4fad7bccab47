#include "keccak/keccak.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

namespace ostrel::keccak {
namespace {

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

}  // namespace
}  // namespace ostrel::keccak
