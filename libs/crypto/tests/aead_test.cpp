/*
 * Tests Aead256 against a published AES-256-GCM vector. It checks that the output is plaintext
 * plus a 16-byte tag, and that changing the nonce, associated data, any sealed byte, the length or
 * the key makes open fail. A failed open must leave its output empty. One const instance is also
 * driven from four threads at once.
 */
#include "ostrel/crypto/aead.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "ostrel/common/hex.hpp"

namespace ostrel::aead {
namespace {

std::vector<std::uint8_t> unhex(const char* s) { return hex::decode(s).value(); }

// Builds a key made of one repeated byte, so each test can use its own distinct key.
std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> k;
  k.fill(fill);
  return k;
}
const std::array<std::uint8_t, 12> kNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// AES-256 test case 16 of the original GCM submission (McGrew and Viega).
TEST(Aead256, ReproducesThePublishedAes256GcmVector) {
  const auto key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto iv = unhex("cafebabefacedbaddecaf888");
  const auto pt = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5"
      "aa0de657ba637b39");
  const auto aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const auto expected = unhex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
      "93ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b");
  const Aead256 aead(std::span<const std::uint8_t, 32>(key.data(), 32));
  const Nonce nonce(iv.data(), 12);
  auto sealed = aead.seal(nonce, aad, pt);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(*sealed, expected);
  std::vector<std::uint8_t> opened;
  ASSERT_TRUE(aead.open(nonce, aad, expected, opened));
  EXPECT_EQ(opened, pt);
}

TEST(Aead256, SealedLengthIsPlaintextPlusTag) {
  const Aead256 aead(key_of(1));
  const std::vector<std::uint8_t> aad(64, 0x22);
  EXPECT_EQ(aead.seal(kNonce, {}, {})->size(), 16u);  // empty plaintext: the tag alone
  const std::vector<std::uint8_t> confirmation(33, 0x41);
  // 33 bytes of plaintext plus the 16-byte tag gives 49, and the 64 bytes of associated data add
  // nothing to the length.
  EXPECT_EQ(aead.seal(kNonce, aad, confirmation)->size(), 49u);
}

TEST(Aead256, AnyChangedByteMakesOpenFailWithoutPlaintext) {
  const Aead256 aead(key_of(2));
  const std::vector<std::uint8_t> aad = {9, 9, 9};
  const std::vector<std::uint8_t> pt = {1, 2, 3, 4, 5};
  const auto sealed = aead.seal(kNonce, aad, pt).value();

  auto try_open = [&](std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> a,
                      std::span<const std::uint8_t> s) {
    // The output starts non-empty so that a failed open must clear it, not just leave it
    // untouched.
    SecretBytes out(std::vector<std::uint8_t>{7, 7});
    const bool ok = aead.open(nonce, a, s, out);
    if (!ok) {
      EXPECT_TRUE(out.empty());
    }
    return ok;
  };
  ASSERT_TRUE(try_open(kNonce, aad, sealed));

  auto nonce = kNonce;
  nonce[11] ^= 1;
  EXPECT_FALSE(try_open(nonce, aad, sealed));
  auto aad2 = aad;
  aad2[0] ^= 1;
  EXPECT_FALSE(try_open(kNonce, aad2, sealed));
  for (std::size_t i = 0; i < sealed.size(); ++i) {  // ciphertext bytes and tag bytes
    auto s = sealed;
    s[i] ^= 0x80;
    EXPECT_FALSE(try_open(kNonce, aad, s)) << i;
  }
  // Lengths 0, 1 and 15 are all shorter than the 16-byte tag, so none can hold a valid seal.
  for (std::size_t n : {0, 1, 15}) EXPECT_FALSE(try_open(kNonce, aad, std::span(sealed).first(n))) << n;
  const Aead256 other(key_of(3));
  std::vector<std::uint8_t> out;
  // A different key with the same nonce and data must also fail.
  EXPECT_FALSE(other.open(kNonce, aad, sealed, out));
}

// One instance sealed and opened from several threads at once (run under ThreadSanitizer
// with `make test SANITIZE=thread`).
TEST(Aead256, OneInstanceServesSeveralThreadsAtOnce) {
  const Aead256 aead(key_of(4));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::array<std::uint8_t, 12> nonce{};
        // Byte 0 holds the thread and byte 1 the iteration (0..199 fits a byte), so all 800 seals
        // use distinct nonces.
        nonce[0] = static_cast<std::uint8_t>(t);
        nonce[1] = static_cast<std::uint8_t>(i);
        const std::vector<std::uint8_t> pt(100 + i, static_cast<std::uint8_t>(t));
        auto sealed = aead.seal(nonce, {}, pt);
        std::vector<std::uint8_t> back;
        // An atomic counter lets every thread record failures without a data race.
        if (!sealed.ok() || !aead.open(nonce, {}, *sealed, back) || back != pt) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ostrel::aead
