/*
 * Checks that a SigningKey expanded once from an identity's seed signs exactly the bytes that
 * sig::sign produces from that seed, for every profile. It also checks that expand refuses seeds
 * of the wrong length with a fixed error text, and that one expanded key can be shared by several
 * signing threads.
 */
#include "ostrel/crypto/signing_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ostrel/crypto/sig.hpp"

namespace ostrel::sig {
namespace {

// Each profile gets a fresh identity, and expand is given only that identity's secret bytes, so
// the public key and profile the key reports must come from the seed alone.
TEST(SigningKey, SignsTheSameBytesAsSigningFromTheSeedForEveryProfile) {
  for (Profile p : kAllProfiles) {
    SCOPED_TRACE(std::string(json_name(p)));
    const Identity id = Identity::generate(p);
    auto key = SigningKey::expand(p, id.secret.bytes());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->profile(), p);
    EXPECT_EQ(key->public_key(), id.public_key);
    // The messages are an empty one, a short one and one of 5000 bytes. Equal bytes from the kept
    // key and from signing the seed directly need both paths to be deterministic on the same
    // input.
    for (const std::string& text : std::vector<std::string>{"", "one message", std::string(5000, 'x')}) {
      const std::vector<std::uint8_t> msg(text.begin(), text.end());
      const auto kept = key->sign(msg);
      EXPECT_EQ(kept, sig::sign(p, id.secret.bytes(), msg).value());
      EXPECT_TRUE(sig::verify(p, id.public_key, msg, kept));
    }
  }
}

TEST(SigningKey, RefusesSeedsOfTheWrongLength) {
  // Both lengths around 32 and the 64-byte length are refused for STRONG, each with the same error
  // text.
  for (std::size_t len : {0u, 31u, 33u, 64u}) {
    const std::vector<std::uint8_t> seed(len, 7);
    auto key = SigningKey::expand(Profile::STRONG, seed);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().to_string(), "cryptographic operation failed: invalid ML-DSA seed length");
  }
}

TEST(SigningKey, SeveralThreadsMaySignWithOneKey) {
  const Identity id = Identity::generate(Profile::BASE);
  const auto key = SigningKey::expand(Profile::BASE, id.secret.bytes()).value();
  const std::vector<std::uint8_t> msg = {1, 2, 3};
  const auto expected = key.sign(msg);
  std::vector<std::vector<std::uint8_t>> got(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of got, so the key is the one thing the threads share;
  // every thread is joined before the results are read.
  for (auto& g : got) threads.emplace_back([&] { g = key.sign(msg); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

}  // namespace
}  // namespace ostrel::sig
