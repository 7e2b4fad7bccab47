// ML-DSA key pairs, signatures and identities over the three parameter sets. Signing keys
// live only as their 32-byte seed; each signature expands the seed again and wipes the
// expanded key afterwards.

#include "ostrel/crypto/sig.hpp"

#include <array>
#include <memory>

#include "mldsa/mldsa.hpp"
#include "ostrel/crypto/rng.hpp"

namespace ostrel::sig {
namespace {

using mldsa::MlDsa44;
using mldsa::MlDsa65;
using mldsa::MlDsa87;

// The lengths callers check against are the ones the parameter sets produce.
static_assert(verifying_key_len(Profile::BASE) == MlDsa44::kPublicKeyBytes &&
              verifying_key_len(Profile::STRONG) == MlDsa65::kPublicKeyBytes &&
              verifying_key_len(Profile::ULTRA) == MlDsa87::kPublicKeyBytes);
static_assert(signature_len(Profile::BASE) == MlDsa44::kSignatureBytes &&
              signature_len(Profile::STRONG) == MlDsa65::kSignatureBytes &&
              signature_len(Profile::ULTRA) == MlDsa87::kSignatureBytes);
// Because the seed length equals the library's seed size, seed.first<kSeedLen>() below hands
// keygen_internal exactly the seed it expects, with no padding or truncation.
static_assert(kSeedLen == mldsa::kSeedBytes);

// The same constant randomizer is passed on every call, so a signature from sign_set or
// SigningKey::sign depends only on the key and the message.
constexpr std::array<std::uint8_t, 32> kZeroRandomizer{};
// The longest accepted context in bytes. verify_set, sign_mu_set and message_representative each
// reject anything longer before doing any work.
constexpr std::size_t kMaxContext = 255;

// Runs f.template operator()<P>() for the profile's parameter set.
template <typename F>
decltype(auto) with_set(Profile profile, F&& f) {
  // BASE maps to MlDsa44 and STRONG to MlDsa65. ULTRA, and any value outside the enum, falls
  // through to MlDsa87. Because the return type is deduced from each return, all three
  // instantiations of f must return the same type.
  switch (profile) {
    case Profile::BASE:
      return f.template operator()<MlDsa44>();
    case Profile::STRONG:
      return f.template operator()<MlDsa65>();
    case Profile::ULTRA:
      break;
  }
  return f.template operator()<MlDsa87>();
}

// Heap storage for the expanded key: up to 79 KiB that would otherwise sit on the caller's
// stack; wiped by its destructor before the memory is returned.
template <class P>
std::unique_ptr<mldsa::ExpandedKey<P>> new_expanded_key() {
  // Ownership passes to the returned pointer. keygen_internal or expand_signing_key fills the key
  // before anything reads it.
  return std::unique_ptr<mldsa::ExpandedKey<P>>(new mldsa::ExpandedKey<P>);
}

template <class P>
SigKeypair generate_set() {
  // Draws a fresh 32-byte seed, derives only the public key from it, and keeps the seed itself as
  // the secret.
  std::array<std::uint8_t, kSeedLen> seed = rng::random_array<kSeedLen>();
  SigKeypair kp;
  kp.public_key.resize(P::kPublicKeyBytes);
  // Both null outputs mean only the public key is written here. The signing key is carried as the
  // seed and is expanded again by sign_set on each signature.
  mldsa::keygen_internal<P>(seed, kp.public_key.data(), nullptr, nullptr);
  kp.secret = SecretBytes(std::span<const std::uint8_t>(seed));
  // The local array is wiped before returning, and kp.secret is what carries the seed out.
  secure_wipe(seed);
  return kp;
}

template <class P>
Result<std::vector<std::uint8_t>> sign_set(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message) {
  // Any other size is rejected before allocating, including an empty span. A 64-byte input, for
  // example, is refused rather than cut to its first 32 bytes.
  if (seed.size() != kSeedLen) return OstrelError::crypto("invalid ML-DSA seed length");
  auto key = new_expanded_key<P>();
  std::vector<std::uint8_t> public_key(P::kPublicKeyBytes);
  // The public key written here is scratch and is thrown away; only the expanded key is used.
  // Every call therefore pays for a full key expansion.
  mldsa::keygen_internal<P>(seed.first<kSeedLen>(), public_key.data(), nullptr, key.get());
  std::uint8_t mu[mldsa::kMuBytes];
  // mu is computed with an empty context from tr held in the expanded key. The base, strong and
  // ultra verify functions also pass an empty context, so their signatures check against these.
  mldsa::message_representative(key->tr, {}, message, mu);
  std::vector<std::uint8_t> signature(P::kSignatureBytes);
  // The signature length is fixed by the parameter set. The expanded key is released when key
  // leaves scope at return.
  mldsa::sign_mu<P>(*key, mu, kZeroRandomizer.data(), signature.data());
  return signature;
}

// Checks the lengths, hashes the public key to tr, builds mu from tr, the context and the message,
// and checks the signature against mu. Every input here is public data.
template <class P>
bool verify_set(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                std::span<const std::uint8_t> context, std::span<const std::uint8_t> signature) {
  // Lengths first: a wrong key, signature or context costs nothing.
  if (public_key.size() != P::kPublicKeyBytes || signature.size() != P::kSignatureBytes ||
      context.size() > kMaxContext) {
    return false;
  }
  std::uint8_t tr[mldsa::kTrBytes];
  std::uint8_t mu[mldsa::kMuBytes];
  // tr is computed from the supplied key bytes, so mu ties the signature to that exact key. A
  // valid signature under a different key of the same length fails.
  mldsa::public_key_hash(public_key, tr);
  mldsa::message_representative(tr, context, message, mu);
  return mldsa::verify_mu_vartime<P>(public_key.data(), mu, signature.data());
}

}  // namespace

namespace base {
// Each profile namespace fixes its parameter set at compile time, so these calls skip the with_set
// switch.
SigKeypair generate() { return generate_set<MlDsa44>(); }
Result<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message) {
  return sign_set<MlDsa44>(seed, message);
}
bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  // Passing an empty context means these accept only signatures made with an empty context, such
  // as those from sign_set.
  return verify_set<MlDsa44>(public_key, message, {}, signature);
}
}  // namespace base

namespace strong {
SigKeypair generate() { return generate_set<MlDsa65>(); }
Result<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message) {
  return sign_set<MlDsa65>(seed, message);
}
bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  return verify_set<MlDsa65>(public_key, message, {}, signature);
}
}  // namespace strong

namespace ultra {
SigKeypair generate() { return generate_set<MlDsa87>(); }
Result<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message) {
  return sign_set<MlDsa87>(seed, message);
}
bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  return verify_set<MlDsa87>(public_key, message, {}, signature);
}
}  // namespace ultra

// Runtime-profile versions of sign, verify and generate, dispatched through with_set to the same
// per-set templates.
Result<std::vector<std::uint8_t>> sign(Profile profile, std::span<const std::uint8_t> seed,
                                       std::span<const std::uint8_t> message) {
  return with_set(profile, [&]<class P>() { return sign_set<P>(seed, message); });
}

bool verify(Profile profile, std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  return with_set(profile, [&]<class P>() { return verify_set<P>(public_key, message, {}, signature); });
}

SigKeypair generate(Profile profile) {
  return with_set(profile, []<class P>() { return generate_set<P>(); });
}

namespace internal {

// Unlike generate_set, this returns the full encoded signing key rather than the seed, and builds
// no expanded key. The caller supplies xi, so the result is reproducible.
ExpandedKeypair keygen(Profile profile, std::span<const std::uint8_t, 32> xi) {
  return with_set(profile, [&]<class P>() {
    ExpandedKeypair out;
    out.public_key.resize(P::kPublicKeyBytes);
    out.signing_key = SecretBytes(P::kSecretKeyBytes);
    mldsa::keygen_internal<P>(xi, out.public_key.data(), out.signing_key.data(), nullptr);
    return out;
  });
}

namespace {

// An empty mu means mu is computed here from the message and context. A non-empty mu must be
// exactly kMuBytes, and message and context are then ignored. All checks run before the key is
// expanded.
template <class P>
Result<std::vector<std::uint8_t>> sign_mu_set(std::span<const std::uint8_t> signing_key,
                                              std::span<const std::uint8_t> mu, std::span<const std::uint8_t> message,
                                              std::span<const std::uint8_t> context,
                                              std::span<const std::uint8_t, 32> rnd) {
  if (signing_key.size() != P::kSecretKeyBytes) return OstrelError::crypto("invalid ML-DSA signing key length");
  if (context.size() > kMaxContext) return OstrelError::crypto("ML-DSA context too long");
  if (!mu.empty() && mu.size() != mldsa::kMuBytes) return OstrelError::crypto("invalid ML-DSA mu length");
  auto key = new_expanded_key<P>();
  mldsa::expand_signing_key<P>(signing_key.data(), *key);
  std::uint8_t computed_mu[mldsa::kMuBytes];
  if (mu.empty()) {
    mldsa::message_representative(key->tr, context, message, computed_mu);
    // computed_mu lives in this frame, so the span stays valid until sign_mu below returns.
    mu = computed_mu;
  }
  std::vector<std::uint8_t> signature(P::kSignatureBytes);
  // rnd comes from the caller, so whether signing is hedged or deterministic is the caller's
  // choice.
  mldsa::sign_mu<P>(*key, mu.data(), rnd.data(), signature.data());
  return signature;
}

}  // namespace

Result<std::vector<std::uint8_t>> sign(Profile profile, std::span<const std::uint8_t> signing_key,
                                       std::span<const std::uint8_t> message, std::span<const std::uint8_t> context,
                                       std::span<const std::uint8_t, 32> rnd) {
  // An empty mu makes sign_mu_set derive mu from the message and context.
  return with_set(profile, [&]<class P>() { return sign_mu_set<P>(signing_key, {}, message, context, rnd); });
}

Result<std::vector<std::uint8_t>> sign_mu(Profile profile, std::span<const std::uint8_t> signing_key,
                                          std::span<const std::uint8_t> mu, std::span<const std::uint8_t, 32> rnd) {
  // This check is needed here. Inside sign_mu_set an empty mu means "compute it", which with the
  // empty message and context passed below would silently sign the empty message instead.
  if (mu.size() != mldsa::kMuBytes) return OstrelError::crypto("invalid ML-DSA mu length");
  return with_set(profile, [&]<class P>() { return sign_mu_set<P>(signing_key, mu, {}, {}, rnd); });
}

// Computes mu from the public key alone, by the same tr-then-mu steps verify_set uses. The key
// length is checked against the profile.
Result<std::vector<std::uint8_t>> message_representative(Profile profile, std::span<const std::uint8_t> public_key,
                                                         std::span<const std::uint8_t> message,
                                                         std::span<const std::uint8_t> context) {
  if (public_key.size() != verifying_key_len(profile)) return OstrelError::crypto("invalid ML-DSA public key length");
  if (context.size() > kMaxContext) return OstrelError::crypto("ML-DSA context too long");
  std::uint8_t tr[mldsa::kTrBytes];
  mldsa::public_key_hash(public_key, tr);
  std::vector<std::uint8_t> mu(mldsa::kMuBytes);
  mldsa::message_representative(tr, context, message, mu.data());
  return mu;
}

bool verify(Profile profile, std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> context, std::span<const std::uint8_t> signature) {
  // Like the profile verify above, but with a caller-chosen context of at most kMaxContext bytes.
  return with_set(profile, [&]<class P>() { return verify_set<P>(public_key, message, context, signature); });
}

}  // namespace internal
}  // namespace ostrel::sig

namespace ostrel {

Identity Identity::generate(Profile profile) {
  sig::SigKeypair kp = sig::generate(profile);
  // The seed's buffer moves into the identity; no second copy of it is made.
  Identity id{std::move(kp.public_key), std::move(kp.secret), profile};
  // kp.secret has been moved from. Wiping it clears whatever the moved-from object still holds
  // before kp is destroyed.
  kp.secret.wipe();
  return id;
}

}  // namespace ostrel
