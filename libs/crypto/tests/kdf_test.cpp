/*
 * Checks the kdf transcript and key schedule against references built from OpenSSL. Transcripts
 * are compared with SHA-512 over hand-framed bytes. Each derivation is compared with OpenSSL's
 * HKDF-SHA-512 using the expected salt and info, and combine_secrets with no inputs is compared
 * with an HMAC-based reference. bytes_of and cat assemble the expected inputs, and openssl_hkdf
 * returns 32 bytes to match Secret32.
 */
#include "ostrel/crypto/kdf.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <string>
#include <vector>

#include "ostrel/crypto/aead.hpp"
#include "ostrel/crypto/confirmation.hpp"

namespace ostrel::kdf {
namespace {

using ByteVec = std::vector<std::uint8_t>;

ByteVec bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
ByteVec cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Hash sha512(const ByteVec& in) {
  Hash out;
  // A null length pointer is accepted because the SHA-512 output size is fixed at 64 bytes.
  EVP_Digest(in.data(), in.size(), out.data(), nullptr, EVP_sha512(), nullptr);
  return out;
}

// Independent HKDF-SHA-512 through OpenSSL's own KDF implementation.
ByteVec openssl_hkdf(const ByteVec& salt, const ByteVec& ikm, const ByteVec& info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA512";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // 32 bytes, the size of every Secret32 these functions return.
  ByteVec out(32);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

ByteVec vec(const Secret32& s) { return {s.data(), s.data() + 32}; }
Secret32 secret_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b;
  b.fill(fill);
  return Secret32(b);
}

TEST(Transcript, StartsWithItsFramedProtocolLabel) {
  // The opening is the fixed prefix, a 4-byte big-endian label length 0x13 = 19, then the 19-byte
  // label. That gives 20 + 4 + 19 = 43 bytes.
  const ByteVec opening =
      cat({bytes_of("ostrel-transcript-v1"), ByteVec{0, 0, 0, 0x13}, bytes_of("ostrel-handshake-v1")});
  ASSERT_EQ(opening.size(), 43u);
  Transcript t(label(kHandshakeLabel));
  EXPECT_EQ(t.hash(), sha512(opening));
}

TEST(Transcript, AbsorbFramesLabelAndDataWithBigEndianLengths) {
  // The same opening framing applied to a 2-byte label.
  const ByteVec opening = cat({bytes_of("ostrel-transcript-v1"), ByteVec{0, 0, 0, 2}, bytes_of("xy")});
  Transcript t(label("xy"));
  // A 2-byte label with empty data feeds 14 bytes: 00 00 00 02, the label, eight 00 bytes.
  t.absorb(label("m1"), {});
  const ByteVec record = cat({ByteVec{0, 0, 0, 2}, bytes_of("m1"), ByteVec(8, 0)});
  ASSERT_EQ(record.size(), 14u);
  EXPECT_EQ(t.hash(), sha512(cat({opening, record})));

  const ByteVec data(300, 0xAB);
  t.absorb(label("client-auth"), data);
  // The label length is 11 and the data length is an 8-byte big-endian 300 = 0x012c, so the length
  // ends in bytes 01 2c.
  const ByteVec record2 = cat({ByteVec{0, 0, 0, 11}, bytes_of("client-auth"), ByteVec{0, 0, 0, 0, 0, 0, 1, 0x2c}, data});
  EXPECT_EQ(t.hash(), sha512(cat({opening, record, record2})));
}

TEST(Transcript, HashLeavesTheTranscriptOpen) {
  Transcript a(label(kHandshakeLabel));
  a.absorb(label("m1"), ByteVec{1, 2, 3});
  const Hash first = a.hash();
  // Hashing does not finalize the transcript, so more records can still be absorbed after it.
  EXPECT_EQ(a.hash(), first);  // twice without absorbing: same hash
  a.absorb(label("m2"), ByteVec{4});
  Transcript b(label(kHandshakeLabel));  // the same records without a hash in between
  b.absorb(label("m1"), ByteVec{1, 2, 3});
  b.absorb(label("m2"), ByteVec{4});
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a.hash(), first);
}

TEST(KeySchedule, EveryStepIsHkdfSha512WithItsSaltAndInfo) {
  const Secret32 master = secret_of(0x42);
  Hash h1;
  for (std::size_t i = 0; i < h1.size(); ++i) h1[i] = static_cast<std::uint8_t>(i);
  const ByteVec h1v(h1.begin(), h1.end());
  const ByteVec m = vec(master);

  // info is the version label, the direction, an 8-byte big-endian counter and the transcript
  // hash, with salt "ostrel-flowkey-s1". Counter 0 becomes eight zero bytes.
  EXPECT_EQ(vec(derive_traffic_key(master, h1, label("c2g"), 0)),
            openssl_hkdf(bytes_of("ostrel-flowkey-s1"), m,
                         cat({bytes_of("ostrel-traffic-v1"), bytes_of("c2g"), ByteVec(8, 0), h1v})));
  // Counter 0x0102030405060708 appears as bytes 1 through 8 in order, which confirms the
  // big-endian encoding.
  EXPECT_EQ(vec(derive_traffic_key(master, h1, label("g2c"), 0x0102030405060708)),
            openssl_hkdf(bytes_of("ostrel-flowkey-s1"), m,
                         cat({bytes_of("ostrel-traffic-v1"), bytes_of("g2c"), ByteVec{1, 2, 3, 4, 5, 6, 7, 8}, h1v})));
  EXPECT_EQ(vec(initial_chain(master, h1, label("c2g"))),
            openssl_hkdf(bytes_of("ostrel-seedk-s1"), m, cat({bytes_of("ostrel-chain-v1"), bytes_of("c2g"), h1v})));
  // Ratcheting and chain advance share one salt and differ only in info, so the same chain key
  // yields two unrelated outputs.
  EXPECT_EQ(vec(ratchet_traffic_key(master)), openssl_hkdf(bytes_of("ostrel-stepkey-s1"), m, bytes_of("traffic-key")));
  EXPECT_EQ(vec(advance_chain(master)), openssl_hkdf(bytes_of("ostrel-stepkey-s1"), m, bytes_of("next-chain")));
}

TEST(KeySchedule, CombineSecretsFramesEachSecretWithItsLength) {
  const ByteVec a(32, 0xA1), b(32, 0xB2);
  const ByteVec info = {7, 7};
  const Bytes ab[] = {a, b};
  const Bytes ba[] = {b, a};
  const ByteVec joined = cat({a, b});
  const Bytes one[] = {joined};
  // Each secret is prefixed by its 4-byte big-endian length. Swapping the order, or passing one
  // 64-byte secret (prefix 00 00 00 40), changes the input, so both must differ.
  const ByteVec expected =
      openssl_hkdf(bytes_of("ostrel-mixkeys-s1"), cat({ByteVec{0, 0, 0, 32}, a, ByteVec{0, 0, 0, 32}, b}), info);
  EXPECT_EQ(vec(combine_secrets(ab, info)), expected);
  EXPECT_NE(vec(combine_secrets(ba, info)), expected);
  EXPECT_NE(vec(combine_secrets(one, info)), expected);
  // No secrets at all: empty input keying material (which OpenSSL's HKDF refuses, so the
  // reference is spelled out with HMAC), still 32 bytes.
  const ByteVec salt = bytes_of("ostrel-mixkeys-s1");
  std::uint8_t prk[64], t[64];
  // HKDF extract over empty key material is PRK = HMAC(salt, empty). Expand's first block is
  // HMAC(PRK, info || 01), and its first 32 bytes are the expected output.
  HMAC(EVP_sha512(), salt.data(), static_cast<int>(salt.size()), nullptr, 0, prk, nullptr);
  const ByteVec block = cat({info, ByteVec{1}});
  HMAC(EVP_sha512(), prk, 64, block.data(), block.size(), t, nullptr);
  EXPECT_EQ(vec(combine_secrets({}, info)), ByteVec(t, t + 32));
}

TEST(KeySchedule, DirectionsAndCountersGiveUnrelatedKeys) {
  const Secret32 master = secret_of(1);
  const Hash h{};
  EXPECT_NE(vec(derive_traffic_key(master, h, label("c2g"), 0)), vec(derive_traffic_key(master, h, label("c2g"), 1)));
  EXPECT_NE(vec(initial_chain(master, h, label("c2g"))), vec(initial_chain(master, h, label("g2c"))));
}

TEST(KeySchedule, AdvancingThreeTimesIsTheSameAsThreeRekeys) {
  const Secret32 start = secret_of(9);
  Secret32 chain = start.clone();
  std::vector<ByteVec> traffic;
  // Applies the chain advance three times in a loop, to compare with the nested calls below.
  for (int gen = 0; gen < 3; ++gen) chain = advance_chain(chain);
  Secret32 again = advance_chain(advance_chain(advance_chain(start)));
  EXPECT_EQ(vec(ratchet_traffic_key(chain)), vec(ratchet_traffic_key(again)));
}

TEST(KeyConfirmation, SealsToFortyNineBytes) {
  const Secret32 key = secret_of(5);
  const aead::Aead256 aead(key.bytes());
  const Hash h2{};
  const auto nonce = confirmation_nonce();
  // The confirmation nonce is exactly the 12 ASCII bytes of this label.
  EXPECT_EQ(ByteVec(nonce.begin(), nonce.end()), bytes_of("ostrel-kc-v1"));
  const auto sealed = aead.seal(nonce, h2, label(kConfirmationText));
  ASSERT_TRUE(sealed.ok());
  // 49 minus the 16-byte tag means the confirmation text must be exactly 33 bytes long.
  EXPECT_EQ(sealed->size(), 49u);
}

}  // namespace
}  // namespace ostrel::kdf
