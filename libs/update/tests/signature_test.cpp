#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ostrel/crypto/sig.hpp"
#include "ostrel/update/manifest.hpp"

namespace ostrel::update {
namespace {

TEST(EnvelopeSign, SignsTheExactBodyAndReadsBack) {
  const sig::SigKeypair kp = sig::ultra::generate();
  // Escapes, a control character, non-ASCII text and a final newline all survive the trip.
  const std::string body = "{\"keyId\":\"a\\\"b\",\"x\":\"\x7f\xc3\xa9\xf0\x9f\x94\x91\\u0001\"}\n\t";
  auto signed_env = SignedManifest::sign(kp.secret.bytes(), body, "key-\"1\"");
  ASSERT_TRUE(signed_env.ok()) << signed_env.error().to_string();
  EXPECT_EQ(signed_env->profile, Profile::ULTRA);
  EXPECT_TRUE(signed_env->verify(kp.public_key));

  auto text = signed_env->to_json();
  ASSERT_TRUE(text.ok());
  auto back = SignedManifest::from_json(*text);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back->body, body);
  EXPECT_EQ(back->key_id, "key-\"1\"");
  EXPECT_TRUE(back->verify(kp.public_key));

  // Deterministic signing: the same key and body give the same envelope.
  EXPECT_EQ(*SignedManifest::sign(kp.secret.bytes(), body, "key-\"1\"")->to_json(), *text);

  // Upper-case hex is accepted; a key of another length or another set never verifies.
  SignedManifest upper = *back;
  for (auto& c : upper.signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(upper.verify(kp.public_key));
  EXPECT_FALSE(back->verify({}));
  EXPECT_FALSE(back->verify(std::span(kp.public_key).first(sig::verifying_key_len(Profile::STRONG))));
}

TEST(EnvelopeSign, ReportsSignAndEncodeErrors) {
  const std::array<std::uint8_t, 31> short_seed{};
  auto bad_seed = SignedManifest::sign(short_seed, "{}", "k");
  ASSERT_FALSE(bad_seed.ok());
  EXPECT_EQ(bad_seed.error().kind(), UpdateError::Kind::Sign);
  EXPECT_EQ(bad_seed.error().to_string(), "sign: invalid ML-DSA seed length");

  const std::array<std::uint8_t, 32> seed{};
  auto bad_body = SignedManifest::sign(seed, "{\"a\":\"\xff\"}", "k");
  ASSERT_FALSE(bad_body.ok());
  EXPECT_EQ(bad_body.error().to_string(), "encode: manifest body is not valid UTF-8");

  EXPECT_EQ(UpdateError::bad_signature().to_string(), "manifest signature verification failed");
}

}  // namespace
}  // namespace ostrel::update
