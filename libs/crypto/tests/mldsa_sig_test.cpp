// ML-DSA key pairs, signatures and identities through the public API, the same tests over
// ML-DSA-44, -65 and -87.

#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"

// The replacement operators below pair malloc with free on purpose; GCC's check sees the
// inlined std::free and cannot know new is replaced too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Freed-memory watch: while armed, every block handed back to operator delete is searched
// for the watched secret before it goes, so a test can show that releasing an object left
// none of the secret behind.
namespace {
// Armed only between a WatchFreed's constructor and destructor. It is atomic because operator
// delete may run on any thread.
std::atomic<bool> g_watch_armed{false};
// Holds up to 32 bytes of secret, of which the first g_watch_len are searched for.
std::uint8_t g_watch_pattern[32];
std::size_t g_watch_len = 0;
// Counts freed blocks that hold the pattern, at most one per block.
std::atomic<int> g_watch_hits{0};

// Scans the whole usable size of the block, which malloc_usable_size may report larger than the
// request, so bytes past the object's end are searched too. With a 32-byte pattern and a 40-byte
// block, offsets 0 to 8 are tried. The first match counts the block and stops the scan.
void inspect_freed(void* p) noexcept {
  if (p == nullptr || !g_watch_armed.load(std::memory_order_relaxed) || g_watch_len == 0) return;
  const std::size_t n = malloc_usable_size(p);
  const auto* b = static_cast<const std::uint8_t*>(p);
  if (n < g_watch_len) return;
  for (std::size_t i = 0; i + g_watch_len <= n; ++i) {
    if (std::memcmp(b + i, g_watch_pattern, g_watch_len) == 0) {
      g_watch_hits.fetch_add(1);
      return;
    }
  }
}
}  // namespace

// Replaced globally so allocations through operator new come from malloc, which lets inspect_freed
// call malloc_usable_size on whatever reaches operator delete. A zero-byte request asks malloc for
// 1 byte so each call yields a distinct non-null pointer, and failure throws std::bad_alloc. The
// default array forms call these functions, so arrays are watched too.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  inspect_freed(p);
  std::free(p);
}
// The sized form is replaced as well, because deleting a complete object may go through it instead
// of the unsized one.
void operator delete(void* p, std::size_t) noexcept {
  inspect_freed(p);
  std::free(p);
}

namespace ostrel::sig {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string sha256_hex(std::span<const std::uint8_t> data) {
  std::uint8_t out[32];
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr), 1);
  return hex::encode(std::span<const std::uint8_t>(out, len));
}

// Adapter that gives the typed tests one interface over the base functions: profile, public-key
// and signature sizes, generate, sign and verify.
struct Ml44 {
  static constexpr Profile kProfile = Profile::BASE;
  static constexpr std::size_t kPk = 1312, kSig = 2420;
  static SigKeypair generate() { return base::generate(); }
  static Result<Bytes> sign(std::span<const std::uint8_t> s, std::span<const std::uint8_t> m) {
    return base::sign(s, m);
  }
  static bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> m,
                     std::span<const std::uint8_t> sg) {
    return base::verify(pk, m, sg);
  }
  // SHA-256 of the public key and of the signature of "Hello world" for the seed 2a...2a
  // (Wycheproof mldsa_44_sign_seed_test.json, tcId 1).
  static constexpr const char* kKatPk = "d87f8ca136ac1aa55e2d6c4521680efb3a378cbb9bc0bfb446e9c60893931ea3";
  static constexpr const char* kKatSig = "8cd6fc03daa72e87210a4e721523e84c14f27733789075e65736744d4787fdd5";
};
// The same adapter over the strong functions.
struct Ml65 {
  static constexpr Profile kProfile = Profile::STRONG;
  static constexpr std::size_t kPk = 1952, kSig = 3309;
  static SigKeypair generate() { return strong::generate(); }
  static Result<Bytes> sign(std::span<const std::uint8_t> s, std::span<const std::uint8_t> m) {
    return strong::sign(s, m);
  }
  static bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> m,
                     std::span<const std::uint8_t> sg) {
    return strong::verify(pk, m, sg);
  }
  // Wycheproof mldsa_65_sign_seed_test.json, tcId 1.
  static constexpr const char* kKatPk = "b7acce2ddb11f8cc1aa46e2bafac6eacfa2b732ef192bd636ad8d3a56d649c66";
  static constexpr const char* kKatSig = "39fbbb0d97a52c79844213b325af823a7f16a174e00a5b3daeb3e6e6d1c89681";
};
// The same adapter over the ultra functions.
struct Ml87 {
  static constexpr Profile kProfile = Profile::ULTRA;
  static constexpr std::size_t kPk = 2592, kSig = 4627;
  static SigKeypair generate() { return ultra::generate(); }
  static Result<Bytes> sign(std::span<const std::uint8_t> s, std::span<const std::uint8_t> m) {
    return ultra::sign(s, m);
  }
  static bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> m,
                     std::span<const std::uint8_t> sg) {
    return ultra::verify(pk, m, sg);
  }
  // The shared Wycheproof set has no ML-DSA-87 file: these values come from an independent
  // FIPS 204 implementation (noble post-quantum 0.7.1) for the same seed and message.
  static constexpr const char* kKatPk = "d43128fa8a8c785c1d44c9e7db538dbf9dd88fe6c8ad911a344bcec1017c6d54";
  static constexpr const char* kKatSig = "1ad45bd0419e694375bd38ec11d8e0c228ab9ffac2fce4adbe6218d9c949e293";
};

template <typename T>
class MlDsaSig : public ::testing::Test {};
using Sets = ::testing::Types<Ml44, Ml65, Ml87>;
// Each TYPED_TEST below runs once for Ml44, once for Ml65 and once for Ml87.
TYPED_TEST_SUITE(MlDsaSig, Sets);

// Verifies through both the set's own function and the profile dispatcher. It then must refuse a
// message with its first byte changed, the signature with bit 0x04 flipped at the first, 41st,
// middle and last byte, and a second key pair's public key.
TYPED_TEST(MlDsaSig, SignatureVerifiesAndAnyChangeIsRefused) {
  const SigKeypair kp = TypeParam::generate();
  ASSERT_EQ(kp.public_key.size(), TypeParam::kPk);
  ASSERT_EQ(kp.secret.size(), kSeedLen);
  const Bytes msg = bytes_of("transcript hash to be signed");
  auto s = TypeParam::sign(kp.secret.bytes(), msg);
  ASSERT_TRUE(s.ok());
  const Bytes signature = s.value();
  ASSERT_EQ(signature.size(), TypeParam::kSig);
  EXPECT_TRUE(TypeParam::verify(kp.public_key, msg, signature));
  EXPECT_TRUE(verify(TypeParam::kProfile, kp.public_key, msg, signature));

  Bytes other_msg = msg;
  other_msg[0] ^= 1;
  EXPECT_FALSE(TypeParam::verify(kp.public_key, other_msg, signature));
  // A flipped bit anywhere (c~, z, hints) is refused.
  for (std::size_t pos : {std::size_t{0}, std::size_t{40}, TypeParam::kSig / 2, TypeParam::kSig - 1}) {
    Bytes bad = signature;
    bad[pos] ^= 0x04;
    EXPECT_FALSE(TypeParam::verify(kp.public_key, msg, bad)) << "flip at " << pos;
  }
  // Another key does not verify it.
  const SigKeypair other = TypeParam::generate();
  EXPECT_FALSE(TypeParam::verify(other.public_key, msg, signature));
}

// The same secret and message are signed twice, once directly and once through the dispatcher, and
// must give the same bytes; a different message must change them.
TYPED_TEST(MlDsaSig, SameSeedAndMessageGiveIdenticalSignatures) {
  const SigKeypair kp = TypeParam::generate();
  const Bytes msg = bytes_of("same message");
  const auto a = TypeParam::sign(kp.secret.bytes(), msg);
  const auto b = sign(TypeParam::kProfile, kp.secret.bytes(), msg);  // through the dispatcher
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), b.value());
  const auto c = TypeParam::sign(kp.secret.bytes(), bytes_of("other message"));
  ASSERT_TRUE(c.ok());
  EXPECT_NE(a.value(), c.value());
}

// The secret passed to sign is the 32-byte seed itself, and keygen expands the same seed. The test
// compares SHA-256 hex of the outputs rather than the full bytes.
TYPED_TEST(MlDsaSig, KnownAnswerFromSeed) {
  const Bytes seed(32, 0x2a);
  const auto kp = internal::keygen(TypeParam::kProfile, std::span<const std::uint8_t, 32>(seed.data(), 32));
  const auto s = TypeParam::sign(seed, bytes_of("Hello world"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(sha256_hex(kp.public_key), TypeParam::kKatPk);
  EXPECT_EQ(sha256_hex(s.value()), TypeParam::kKatSig);
  EXPECT_TRUE(TypeParam::verify(kp.public_key, bytes_of("Hello world"), s.value()));
}

TYPED_TEST(MlDsaSig, WrongSeedLengthIsRefusedWithItsMessage) {
  // Lengths fall on both sides of 32, plus empty and double. Both entry points must fail with the
  // same error detail.
  for (std::size_t len : {std::size_t{0}, std::size_t{31}, std::size_t{33}, std::size_t{64}}) {
    const Bytes seed(len, 7);
    const auto direct = TypeParam::sign(seed, bytes_of("m"));
    const auto dispatched = sign(TypeParam::kProfile, seed, bytes_of("m"));
    ASSERT_FALSE(direct.ok());
    ASSERT_FALSE(dispatched.ok());
    EXPECT_EQ(direct.error().kind(), OstrelError::Kind::Crypto);
    EXPECT_EQ(direct.error().detail(), "invalid ML-DSA seed length");
    EXPECT_EQ(dispatched.error().detail(), "invalid ML-DSA seed length");
  }
}

// Keys and signatures one byte too long or too short, and both empty together, must all be
// refused.
TYPED_TEST(MlDsaSig, WrongKeyOrSignatureLengthIsRefused) {
  const SigKeypair kp = TypeParam::generate();
  const Bytes msg = bytes_of("m");
  const Bytes signature = TypeParam::sign(kp.secret.bytes(), msg).value();
  Bytes long_pk = kp.public_key;
  long_pk.push_back(0);
  Bytes long_sig = signature;
  long_sig.push_back(0);
  const Bytes short_pk(kp.public_key.begin(), kp.public_key.end() - 1);
  const Bytes short_sig(signature.begin(), signature.end() - 1);
  EXPECT_FALSE(TypeParam::verify(long_pk, msg, signature));
  EXPECT_FALSE(TypeParam::verify(short_pk, msg, signature));
  EXPECT_FALSE(TypeParam::verify(kp.public_key, msg, long_sig));
  EXPECT_FALSE(TypeParam::verify(kp.public_key, msg, short_sig));
  EXPECT_FALSE(TypeParam::verify({}, msg, {}));
}

// verify may accept only under the profile that made the signature.
TYPED_TEST(MlDsaSig, SignatureOfOneSetIsRefusedByTheOthers) {
  const SigKeypair kp = TypeParam::generate();
  const Bytes msg = bytes_of("m");
  const Bytes signature = TypeParam::sign(kp.secret.bytes(), msg).value();
  for (Profile p : {Profile::BASE, Profile::STRONG, Profile::ULTRA}) {
    EXPECT_EQ(verify(p, kp.public_key, msg, signature), p == TypeParam::kProfile);
  }
}

// internal::sign works from the expanded signing key with a context and 32 bytes of randomness. A
// signature made with a context verifies only through internal::verify given the same context.
TYPED_TEST(MlDsaSig, ContextIsPartOfTheSignedMessage) {
  const Bytes seed(32, 0x11);
  const auto kp = internal::keygen(TypeParam::kProfile, std::span<const std::uint8_t, 32>(seed.data(), 32));
  const Bytes msg = bytes_of("m");
  const Bytes ctx = bytes_of("ostrel-test-context");
  const std::array<std::uint8_t, 32> zero{};
  const Bytes with_ctx = internal::sign(TypeParam::kProfile, kp.signing_key.bytes(), msg, ctx, zero).value();
  EXPECT_TRUE(internal::verify(TypeParam::kProfile, kp.public_key, msg, ctx, with_ctx));
  EXPECT_FALSE(TypeParam::verify(kp.public_key, msg, with_ctx));  // the public API uses no context
  // The empty context through the expanded key equals the public deterministic signature.
  const Bytes no_ctx = internal::sign(TypeParam::kProfile, kp.signing_key.bytes(), msg, {}, zero).value();
  EXPECT_EQ(no_ctx, TypeParam::sign(seed, msg).value());
  // A randomized signature differs but verifies.
  std::array<std::uint8_t, 32> rnd{};
  // Changing a single byte of the randomness is enough to give a different signature.
  rnd[0] = 1;
  const Bytes hedged = internal::sign(TypeParam::kProfile, kp.signing_key.bytes(), msg, {}, rnd).value();
  EXPECT_NE(hedged, no_ctx);
  EXPECT_TRUE(TypeParam::verify(kp.public_key, msg, hedged));
  // Contexts up to 255 bytes; 256 is refused by signing and verification.
  const Bytes ctx255(255, 0x33), ctx256(256, 0x33);
  const auto s255 = internal::sign(TypeParam::kProfile, kp.signing_key.bytes(), msg, ctx255, zero);
  ASSERT_TRUE(s255.ok());
  EXPECT_TRUE(internal::verify(TypeParam::kProfile, kp.public_key, msg, ctx255, s255.value()));
  EXPECT_FALSE(internal::sign(TypeParam::kProfile, kp.signing_key.bytes(), msg, ctx256, zero).ok());
  EXPECT_FALSE(internal::verify(TypeParam::kProfile, kp.public_key, msg, ctx256, s255.value()));
}

TYPED_TEST(MlDsaSig, IdentityCarriesItsProfileAndSigns) {
  const Identity id = Identity::generate(TypeParam::kProfile);
  EXPECT_EQ(id.profile, TypeParam::kProfile);
  EXPECT_EQ(id.public_key.size(), TypeParam::kPk);
  ASSERT_EQ(id.secret.size(), kSeedLen);
  const Bytes msg = bytes_of("h2");
  const auto s = sign(id.profile, id.secret.bytes(), msg);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(TypeParam::verify(id.public_key, msg, s.value()));
}

// Arms the freed-memory watch for `secret` for the lifetime of the guard.
class WatchFreed {
 public:
  // Copies the secret and resets the hit count before arming, so the scan never runs with a
  // partial pattern or a stale count.
  explicit WatchFreed(std::span<const std::uint8_t> secret) {
    std::memcpy(g_watch_pattern, secret.data(), secret.size());
    g_watch_len = secret.size();
    g_watch_hits = 0;
    g_watch_armed = true;
  }
  // Disarms before the guard goes, so blocks freed afterwards are not counted.
  ~WatchFreed() {
    g_watch_armed = false;
    g_watch_len = 0;
  }
  [[nodiscard]] int hits() const { return g_watch_hits.load(); }
};

// Each watch is declared after the copy of the secret it watches, so it is destroyed and disarmed
// first and that copy's own release is never counted.
TYPED_TEST(MlDsaSig, ReleasedKeypairAndIdentityLeaveNoByteOfTheSeed) {
  {
    // The watch itself: a plain vector released with the seed in it is caught.
    const Bytes seed(32, 0x5c);
    WatchFreed watch(seed);
    auto plain = std::make_unique<Bytes>(seed);
    plain.reset();
    // If this check fails, the zero-hit checks below prove nothing.
    ASSERT_GT(watch.hits(), 0) << "the freed-memory watch does not see released blocks";
  }
  {
    auto kp = std::make_unique<SigKeypair>(TypeParam::generate());
    const Bytes seed(kp->secret.bytes().begin(), kp->secret.bytes().end());
    WatchFreed watch(seed);
    // Releasing the key pair runs its destructor while the watch is armed.
    kp.reset();
    EXPECT_EQ(watch.hits(), 0) << "a released SigKeypair left its seed in freed memory";
  }
  {
    auto id = std::make_unique<Identity>(Identity::generate(TypeParam::kProfile));
    const Bytes seed(id->secret.bytes().begin(), id->secret.bytes().end());
    // Signing expands the key on the heap; neither that nor the release may leave the seed or K.
    const auto sk = internal::keygen(TypeParam::kProfile, std::span<const std::uint8_t, 32>(seed.data(), 32));
    // Bytes 32 to 63 of the expanded signing key are taken as K.
    const Bytes key_k(sk.signing_key.bytes().begin() + 32, sk.signing_key.bytes().begin() + 64);
    {
      WatchFreed watch(key_k);
      // The message vector freed during signing holds only "m", so a hit can only come from a
      // block that held K.
      ASSERT_TRUE(sign(id->profile, id->secret.bytes(), bytes_of("m")).ok());
      EXPECT_EQ(watch.hits(), 0) << "signing left K in freed memory";
    }
    WatchFreed watch(seed);
    ASSERT_TRUE(sign(id->profile, id->secret.bytes(), bytes_of("m")).ok());
    // The seed is watched both while signing again and while the Identity is released.
    id.reset();
    EXPECT_EQ(watch.hits(), 0) << "signing or a released Identity left the seed in freed memory";
  }
}

}  // namespace
}  // namespace ostrel::sig
