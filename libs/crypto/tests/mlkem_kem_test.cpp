// The public ML-KEM interface as the handshake and the gateway use it, over all three
// profiles: round trips, exact error texts in the documented order, implicit rejection,
// the encapsulation-key check, and agreement of the AVX2 and portable paths.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "keccak/keccak.hpp"
#include "keccak/keccak_x4.hpp"
#include "mlkem/poly.hpp"
#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/kem.hpp"

namespace ostrel::kem {
namespace {

// The secret is copied into a plain vector so that EXPECT_EQ can compare it and print it on
// failure.
std::vector<std::uint8_t> bytes(const Secret32& s) { return {s.bytes().begin(), s.bytes().end()}; }

// Both the error kind and the exact detail text are checked, since callers match on these texts.
void expect_crypto_error(const OstrelError& e, const std::string& detail) {
  EXPECT_EQ(e.kind(), OstrelError::Kind::Crypto);
  EXPECT_EQ(e.detail(), detail);
}

class MlKem : public ::testing::TestWithParam<Profile> {};

// Decapsulating twice from the seed must give identical keys, which shows that decapsulation is
// deterministic for a given seed and ciphertext.
TEST_P(MlKem, EncapsulatedSecretIsRecoveredFromTheSeed) {
  const Profile p = GetParam();
  const KemKeypair pair = generate(p);
  ASSERT_EQ(pair.encapsulation_key.size(), encapsulation_key_len(p));
  // The seed is the 64-byte d || z pair that the other tests split at byte 32.
  ASSERT_EQ(pair.seed.size(), kSeedLen);
  auto enc = encapsulate(p, pair.encapsulation_key);
  ASSERT_TRUE(enc.ok()) << enc.error().to_string();
  EXPECT_EQ(enc->ciphertext.size(), ciphertext_len(p));
  auto first = decapsulate(p, pair.seed, enc->ciphertext);
  auto second = decapsulate(p, pair.seed, enc->ciphertext);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(bytes(*first), bytes(enc->shared_secret));
  EXPECT_EQ(bytes(*second), bytes(*first));
}

TEST_P(MlKem, TwoGenerationsDiffer) {
  const KemKeypair a = generate(GetParam());
  const KemKeypair b = generate(GetParam());
  EXPECT_NE(a.seed, b.seed);
  EXPECT_NE(a.encapsulation_key, b.encapsulation_key);
}

// Splitting the seed into d (first 32 bytes) and z (last 32) and expanding it must give the same
// key that generate returned, so generate's key is derived only from the seed.
TEST_P(MlKem, GeneratedKeyIsTheKeyOfItsSeed) {
  const Profile p = GetParam();
  const KemKeypair pair = generate(p);
  const auto expanded = internal::keygen(p, std::span<const std::uint8_t, 32>(pair.seed.data(), 32),
                                         std::span<const std::uint8_t, 32>(pair.seed.data() + 32, 32));
  EXPECT_EQ(expanded.encapsulation_key, pair.encapsulation_key);
}

TEST_P(MlKem, WrongLengthsAreRefusedSeedFirst) {
  const Profile p = GetParam();
  const KemKeypair pair = generate(p);
  const std::vector<std::uint8_t> good_ct(ciphertext_len(p), 0x11);
  // Lengths 0, 63 and 65 cover empty input and one byte either side of the 64-byte seed. Each is
  // paired with both a correct and a 5-byte ciphertext, and the seed error must come out in both
  // cases.
  for (std::size_t seed_len : {0, 63, 65}) {
    const std::vector<std::uint8_t> seed(seed_len, 1);
    // The seed is judged before the ciphertext is looked at, even a wrong one.
    for (std::size_t ct_len : {ciphertext_len(p), std::size_t{5}}) {
      auto r = decapsulate(p, seed, std::vector<std::uint8_t>(ct_len, 0));
      ASSERT_FALSE(r.ok());
      expect_crypto_error(r.error(), "invalid ML-KEM seed length");
    }
  }
  // The list holds zero, one byte either side of the profile's length, and the ciphertext lengths
  // of all three parameter sets. The profile's own length is skipped, so only wrong lengths
  // remain.
  for (std::size_t ct_len : {std::size_t{0}, ciphertext_len(p) - 1, ciphertext_len(p) + 1, std::size_t{768},
                             std::size_t{1088}, std::size_t{1568}}) {
    if (ct_len == ciphertext_len(p)) continue;
    auto r = decapsulate(p, pair.seed, std::vector<std::uint8_t>(ct_len, 0));
    ASSERT_FALSE(r.ok()) << ct_len;
    expect_crypto_error(r.error(), "invalid ML-KEM ciphertext length");
  }
  for (std::size_t ek_len : {std::size_t{0}, encapsulation_key_len(p) - 1, encapsulation_key_len(p) + 1}) {
    auto r = encapsulate(p, std::vector<std::uint8_t>(ek_len, 0));
    ASSERT_FALSE(r.ok()) << ek_len;
    expect_crypto_error(r.error(), "invalid ML-KEM encapsulation key length");
  }
}

TEST_P(MlKem, TamperedCiphertextGivesTheImplicitRejectionKey) {
  const Profile p = GetParam();
  const KemKeypair pair = generate(p);
  auto enc = encapsulate(p, pair.encapsulation_key);
  ASSERT_TRUE(enc.ok());
  // The bits flipped are the first bit, bit 3 of byte 100 and the very last bit of the ciphertext.
  for (std::size_t bit : {std::size_t{0}, std::size_t{8 * 100 + 3}, 8 * ciphertext_len(p) - 1}) {
    std::vector<std::uint8_t> ct = enc->ciphertext;
    ct[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto k = decapsulate(p, pair.seed, ct);
    ASSERT_TRUE(k.ok()) << "a ciphertext of the right length never fails";
    EXPECT_NE(bytes(*k), bytes(enc->shared_secret));
    // K_bar = J(z || c) = SHAKE256(z || c), 32 bytes.
    keccak::Shake256 j;
    // z is the second half of the seed. The rejection key is SHAKE256 over z followed by the
    // tampered ciphertext, not the original one.
    j.absorb(std::span(pair.seed).subspan(32));
    j.absorb(ct);
    std::vector<std::uint8_t> k_bar(32);
    j.squeeze(k_bar);
    EXPECT_EQ(bytes(*k), k_bar) << bit;
  }
}

TEST_P(MlKem, EncapsulationKeyWithUnreducedCoefficientIsRefused) {
  const Profile p = GetParam();
  const KemKeypair pair = generate(p);
  // q itself, 4095, and a value in the last polynomial.
  for (auto [at, value] : {std::pair{0, 3329}, std::pair{1, 4095}, std::pair{256 * (static_cast<int>(p) + 2) - 1, 3329}}) {
    std::vector<std::uint8_t> ek = pair.encapsulation_key;
    // 12-bit value `at` sits in bytes 3*(at/2) .. 3*(at/2)+2.
    std::uint8_t* b = ek.data() + 3 * (at / 2);
    // Two 12-bit coefficients share three bytes. An even index keeps its low 8 bits in b[0] and
    // its high 4 bits in the low nibble of b[1]; an odd index keeps its low 4 bits in the high
    // nibble of b[1] and its high 8 bits in b[2]. The other coefficient's nibble is kept, so only
    // one value changes. For example, 3329 = 0xD01 at an even index gives b[0] = 0x01 and a low
    // nibble of 0xD in b[1].
    if (at % 2 == 0) {
      b[0] = static_cast<std::uint8_t>(value);
      b[1] = static_cast<std::uint8_t>((b[1] & 0xF0) | (value >> 8));
    } else {
      b[1] = static_cast<std::uint8_t>((b[1] & 0x0F) | ((value & 0x0F) << 4));
      b[2] = static_cast<std::uint8_t>(value >> 4);
    }
    auto r = encapsulate(p, ek);
    ASSERT_FALSE(r.ok()) << at;
    expect_crypto_error(r.error(), "invalid ML-KEM encapsulation key");
  }
}

TEST_P(MlKem, ExpandedDecapsulationKeyIsCheckedAndAgreesWithTheSeed) {
  const Profile p = GetParam();
  const KemKeypair pair = generate(p);
  auto enc = encapsulate(p, pair.encapsulation_key);
  ASSERT_TRUE(enc.ok());
  const auto expanded = internal::keygen(p, std::span<const std::uint8_t, 32>(pair.seed.data(), 32),
                                         std::span<const std::uint8_t, 32>(pair.seed.data() + 32, 32));
  auto k = internal::decaps(p, expanded.decapsulation_key.bytes(), enc->ciphertext);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(bytes(*k), bytes(enc->shared_secret));
  // A dk whose stored H(ek) does not match its ek fails the hash check.
  std::vector<std::uint8_t> dk(expanded.decapsulation_key.bytes().begin(), expanded.decapsulation_key.bytes().end());
  // The decapsulation key ends with H(ek) and then z, 32 bytes each, so size minus 64 is the first
  // byte of the stored hash.
  dk[dk.size() - 64] ^= 1;
  auto bad = internal::decaps(p, dk, enc->ciphertext);
  ASSERT_FALSE(bad.ok());
  expect_crypto_error(bad.error(), "invalid ML-KEM decapsulation key");
  // Dropping one byte makes the key too short, and the length error is reported instead of the
  // hash error.
  dk.pop_back();
  auto short_dk = internal::decaps(p, dk, enc->ciphertext);
  ASSERT_FALSE(short_dk.ok());
  expect_crypto_error(short_dk.error(), "invalid ML-KEM decapsulation key length");
}

TEST_P(MlKem, PortableAndAvx2PathsGiveTheSameBytes) {
  // Forcing is cleared before the capability query, so the skip depends on the dispatched path.
  mlkem::force_portable(false);
  if (!mlkem::uses_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
  const Profile p = GetParam();
  // Seeding by profile gives each profile distinct inputs that are the same on every run.
  std::mt19937_64 rng(static_cast<unsigned>(p) + 1);
  for (int trial = 0; trial < 10; ++trial) {
    std::array<std::uint8_t, 32> d, z, m;
    for (auto* a : {&d, &z, &m}) {
      for (auto& b : *a) b = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint8_t> results[2];
    // Pass 0 runs the dispatched kernels and pass 1 the portable ones. The ML-KEM and four-lane
    // Keccak switches are always set together.
    for (int portable = 0; portable < 2; ++portable) {
      mlkem::force_portable(portable != 0);
      keccak::force_portable_x4(portable != 0);
      const auto kp = internal::keygen(p, d, z);
      auto enc = internal::encaps(p, kp.encapsulation_key, m);
      std::vector<std::uint8_t> seed(d.begin(), d.end());
      seed.insert(seed.end(), z.begin(), z.end());
      std::vector<std::uint8_t> bad_ct = enc->ciphertext;
      // Flipping one bit of byte 7 makes the second decapsulation take the implicit-rejection
      // path, so that path is compared too.
      bad_ct[7] ^= 0x40;
      auto good = decapsulate(p, seed, enc->ciphertext);
      auto bad = decapsulate(p, seed, bad_ct);
      auto& out = results[portable];
      // Each pass records the encapsulation key, the decapsulation key, the ciphertext, the
      // encapsulated key and both decapsulated keys, one after another, so any differing byte
      // fails the comparison.
      out = kp.encapsulation_key;
      out.insert(out.end(), kp.decapsulation_key.bytes().begin(), kp.decapsulation_key.bytes().end());
      out.insert(out.end(), enc->ciphertext.begin(), enc->ciphertext.end());
      for (const Secret32* s : {&enc->shared_secret, &*good, &*bad}) out.insert(out.end(), s->bytes().begin(), s->bytes().end());
    }
    // Both switches are restored to dispatch before the comparison.
    mlkem::force_portable(false);
    keccak::force_portable_x4(false);
    EXPECT_EQ(results[0], results[1]) << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, MlKem, ::testing::Values(Profile::BASE, Profile::STRONG, Profile::ULTRA),
                         [](const auto& info_) { return std::string(json_name(info_.param)); });

// Keys from strong::generate must work with the dispatcher's STRONG encapsulation. 1184 and 1568
// are the ML-KEM-768 and ML-KEM-1024 encapsulation key lengths.
TEST(MlKemStrong, NamedSetsAreTheDispatchersSets) {
  const KemKeypair s = strong::generate();
  const KemKeypair u = ultra::generate();
  EXPECT_EQ(s.encapsulation_key.size(), 1184u);
  EXPECT_EQ(u.encapsulation_key.size(), 1568u);
  auto enc = encapsulate(Profile::STRONG, s.encapsulation_key);
  ASSERT_TRUE(enc.ok());
  auto k = strong::decapsulate(s.seed, enc->ciphertext);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(bytes(*k), bytes(enc->shared_secret));
  // A 1568-byte ciphertext is ML-KEM-1024's length, not STRONG's.
  auto wrong = strong::decapsulate(s.seed, std::vector<std::uint8_t>(1568, 0));
  ASSERT_FALSE(wrong.ok());
  expect_crypto_error(wrong.error(), "invalid ML-KEM ciphertext length");
  auto enc_u = encapsulate(Profile::ULTRA, u.encapsulation_key);
  ASSERT_TRUE(enc_u.ok());
  auto ku = ultra::decapsulate(u.seed, enc_u->ciphertext);
  ASSERT_TRUE(ku.ok());
  EXPECT_EQ(bytes(*ku), bytes(enc_u->shared_secret));
}

// Known answers that keep a fresh clone (without the shared vector folder) honest: the
// SHA3-256 of ek || dk expected by the first key-generation vector of each set, and of c || K
// for an encapsulation with m = 0x42 * 32 under that key (recorded from this implementation
// once it reproduced every vector file).
struct KnownAnswer {
  // Both digests are hex strings compared with hex::encode output.
  Profile profile;
  const char* keys_digest;
  const char* encaps_digest;
};

// Absorbing a and then b into one sponge gives the SHA3-256 of their concatenation without
// building a joint buffer.
std::string digest_hex(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  keccak::Sha3_256 h;
  h.absorb(a);
  h.absorb(b);
  std::array<std::uint8_t, 32> out;
  h.squeeze(out);
  return hex::encode(out);
}

TEST(MlKemKnownAnswers, FirstKeygenVectorOfEachSet) {
  // The seed of the first key-generation vector in each set's Wycheproof file.
  const auto seed = hex::decode(
                        "7c9935a0b07694aa0c6d10e4db6b1add2fd81a25ccb148032dcd739936737f2d"
                        "8626ed79d451140800e03b59b956f8210e556067407d13dc90fa9e8b872bfb8f")
                        .value();
  // Each set expands the same 64-byte seed, split into d and z, and then encapsulates under the
  // resulting key.
  const KnownAnswer answers[] = {
      {Profile::BASE, "7f0065e6dcd37c2cf9f3037dc7852f91de22893544a80d29c415864c7b9c9f44", "e0705bb5bab5daaa850f7b389a7b4f6714b3daee5edcb97d320e08c9fd13762d"},
      {Profile::STRONG, "dc8deadafe0c25ba5625e5e1e57d20aef2e2934660c229cd73d7b29c7cce446e", "87b9e09086bdfb1a6ed744731766c789114b6b229373bc5831b01ee8d7a03ef3"},
      {Profile::ULTRA, "b0b7c333b17b1f8add6e84c206aa665b5a462097054dce762fcfd7bb5be47eb0", "2010348176556ea79be5dc3dab67e7f2403d2512b977f736373b88122d885381"},
  };
  for (const auto& a : answers) {
    const auto kp = internal::keygen(a.profile, std::span<const std::uint8_t, 32>(seed.data(), 32),
                                     std::span<const std::uint8_t, 32>(seed.data() + 32, 32));
    EXPECT_EQ(digest_hex(kp.encapsulation_key, kp.decapsulation_key.bytes()), a.keys_digest);
    std::array<std::uint8_t, 32> m;
    m.fill(0x42);
    auto enc = internal::encaps(a.profile, kp.encapsulation_key, m);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(digest_hex(enc->ciphertext, enc->shared_secret.bytes()), a.encaps_digest);
  }
}

// The Wycheproof files once more, on the portable path (ostrel-vectors runs the dispatched one).
TEST(MlKemVectors, PortablePathReproducesTheWycheproofFiles) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_TESTDATA_DIR) / "wycheproof";
  // The test skips, rather than fails, when the vector folder is absent.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "Wycheproof vectors not found at " << dir;
  // Both switches stay forced to portable for the whole file loop and are cleared at the end.
  mlkem::force_portable(true);
  keccak::force_portable_x4(true);
  const std::pair<const char*, Profile> files[] = {
      {"mlkem_512_keygen_seed_test.json", Profile::BASE},  {"mlkem_768_keygen_seed_test.json", Profile::STRONG},
      {"mlkem_1024_keygen_seed_test.json", Profile::ULTRA}, {"mlkem_512_encaps_test.json", Profile::BASE},
      {"mlkem_768_encaps_test.json", Profile::STRONG},      {"mlkem_512_test.json", Profile::BASE},
      {"mlkem_768_test.json", Profile::STRONG},             {"mlkem_1024_test.json", Profile::ULTRA},
  };
  int checked = 0;
  for (const auto& [name, profile] : files) {
    std::ifstream in(dir / name);
    ASSERT_TRUE(in) << name;
    const auto doc = nlohmann::json::parse(in);
    for (const auto& group : doc["testGroups"]) {
      for (const auto& t : group["tests"]) {
        // Only cases marked valid are run; the others are skipped.
        if (t["result"] != "valid") continue;
        auto hex_of = [&](const char* key) { return hex::decode(t[key].get<std::string>()).value(); };
        std::string_view file(name);
        // The file name chooses the operation. Key-generation files check ek and dk from the seed,
        // encapsulation files check c and K from ek and m, and the remaining files decapsulate c
        // from the seed.
        if (file.find("keygen") != std::string_view::npos) {
          const auto seed = hex_of("seed");
          const auto kp = internal::keygen(profile, std::span<const std::uint8_t, 32>(seed.data(), 32),
                                           std::span<const std::uint8_t, 32>(seed.data() + 32, 32));
          ASSERT_EQ(kp.encapsulation_key, hex_of("ek")) << name << " " << t["tcId"];
          ASSERT_TRUE(std::ranges::equal(kp.decapsulation_key.bytes(), hex_of("dk"))) << name << " " << t["tcId"];
        } else if (file.find("encaps") != std::string_view::npos) {
          const auto m = hex_of("m");
          auto enc = internal::encaps(profile, hex_of("ek"), std::span<const std::uint8_t, 32>(m.data(), 32));
          ASSERT_TRUE(enc.ok()) << name << " " << t["tcId"];
          ASSERT_EQ(enc->ciphertext, hex_of("c")) << name << " " << t["tcId"];
          ASSERT_EQ(bytes(enc->shared_secret), hex_of("K")) << name << " " << t["tcId"];
        } else {
          auto k = decapsulate(profile, hex_of("seed"), hex_of("c"));
          ASSERT_TRUE(k.ok()) << name << " " << t["tcId"];
          ASSERT_EQ(bytes(*k), hex_of("K")) << name << " " << t["tcId"];
        }
        ++checked;
      }
    }
  }
  mlkem::force_portable(false);
  keccak::force_portable_x4(false);
  // Requiring more than 1000 checked cases catches files that parse but yield almost no valid
  // cases.
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace ostrel::kem
