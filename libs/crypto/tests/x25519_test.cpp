/*
 * Tests the ephemeral X25519 key. It must reproduce the RFC 7748 key agreement and agree with the
 * raw x25519 function on the same scalar. diffie_hellman is called on a moved-from key and
 * consumes it. On every path, whether success, a wrong peer length or a low-order peer, the scalar
 * must end up zeroed and the kept key object released, which the tests observe through the testing
 * accessors.
 */
#include "ostrel/crypto/x25519.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "ostrel/common/hex.hpp"

namespace ostrel::classical {
namespace {

std::vector<std::uint8_t> unhex(const char* s) { return hex::decode(s).value(); }
// Secret32 is read through data() as exactly 32 bytes, so the vector can be compared and printed
// as hex.
std::vector<std::uint8_t> vec(const Secret32& s) { return {s.data(), s.data() + 32}; }
bool all_zero(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](auto x) { return x == 0; });
}

// RFC 7748 §6.1: Alice and Bob.
TEST(X25519, ReproducesTheRfcKeyAgreement) {
  const auto a = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto b = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice = EphemeralX25519::from_scalar(std::span<const std::uint8_t, 32>(a.data(), 32));
  auto bob = EphemeralX25519::from_scalar(std::span<const std::uint8_t, 32>(b.data(), 32));
  EXPECT_EQ(hex::encode(alice.public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex::encode(bob.public_key()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto bob_pub = bob.public_key();
  // Only Bob's public key is needed; Alice's key is consumed by the agreement.
  auto shared = std::move(alice).diffie_hellman(bob_pub);
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(hex::encode(vec(*shared)), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(X25519, WrongPeerLengthsFailAndStillWipeTheScalar) {
  // The lengths tried are empty, one short and one long, around the required 32 bytes.
  for (std::size_t len : {0, 31, 33}) {
    auto key = EphemeralX25519::generate();
    const std::vector<std::uint8_t> peer(len, 9);
    auto r = std::move(key).diffie_hellman(peer);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "cryptographic operation failed: bad X25519 public key length");
    // The key is read after the move on purpose: the refused agreement must still have wiped the
    // scalar it consumed.
    EXPECT_TRUE(all_zero(key.scalar_for_testing()));  // NOLINT(bugprone-use-after-move)
  }
}

// An all-zero peer point is accepted: the result is ok and holds 32 zero bytes, so any rejection
// of such a secret must happen above this class.
TEST(X25519, LowOrderPeerGivesAnAllZeroSecretWithoutError) {
  auto key = EphemeralX25519::generate();
  const std::vector<std::uint8_t> zero(32, 0);
  auto r = std::move(key).diffie_hellman(zero);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(all_zero(r->bytes()));
  EXPECT_TRUE(all_zero(key.scalar_for_testing()));  // NOLINT(bugprone-use-after-move)
}

TEST(X25519, FreshKeysDifferAndAgreeWithEachOther) {
  auto a = EphemeralX25519::generate();
  auto b = EphemeralX25519::generate();
  EXPECT_NE(a.public_key(), b.public_key());
  const auto pa = a.public_key(), pb = b.public_key();
  auto ab = std::move(a).diffie_hellman(pb);
  auto ba = std::move(b).diffie_hellman(pa);
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(vec(*ab), vec(*ba));
}

// The key object made at creation is what the agreement uses: it must agree with the plain
// RFC 7748 function on the same scalar, and be gone afterwards on every path.
TEST(X25519, KeptKeyObjectAgreesWithTheRawFunctionAndIsReleasedByTheAgreement) {
  for (int i = 0; i < 8; ++i) {
    std::array<std::uint8_t, 32> scalar{};
    // The byte pattern i*31 + j*17 + 1, truncated to 8 bits, gives a different scalar for each of
    // the eight rounds. For example, i = 0 and j = 1 give 18.
    for (std::size_t j = 0; j < 32; ++j) scalar[j] = static_cast<std::uint8_t>(i * 31 + j * 17 + 1);
    auto peer = EphemeralX25519::generate();
    const auto peer_pub = peer.public_key();
    auto key = EphemeralX25519::from_scalar(scalar);
    ASSERT_TRUE(key.holds_key_object_for_testing());
    std::array<std::uint8_t, 32> raw{};
    // The raw function works on the same scalar and peer key without any kept object, so equal hex
    // shows the object created by from_scalar encodes that scalar.
    ASSERT_TRUE(x25519(scalar, peer_pub, raw));
    auto kept = std::move(key).diffie_hellman(peer_pub);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(hex::encode(kept->bytes()), hex::encode(raw));
    EXPECT_FALSE(key.holds_key_object_for_testing());  // NOLINT(bugprone-use-after-move)
  }
  auto refused = EphemeralX25519::generate();
  const std::vector<std::uint8_t> short_peer(31, 9);
  EXPECT_FALSE(std::move(refused).diffie_hellman(short_peer).ok());
  // A refusal for length must release the key object just as a successful agreement does.
  EXPECT_FALSE(refused.holds_key_object_for_testing());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace ostrel::classical
