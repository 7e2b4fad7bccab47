/*
 * Keeps an ML-DSA signing key in expanded form so that repeated signatures skip key expansion.
 * expand checks that the seed is 32 bytes, picks the parameter set from the profile, and
 * expand_set derives the public key while filling a heap ExpandedKey stored in the Expanded
 * variant. sign visits whichever alternative is set and signs with the fixed zero randomizer and
 * an empty context. Unlike sig::sign, the expanded key stays in memory for the object's whole
 * lifetime.
 */
#include "ostrel/crypto/signing_key.hpp"

#include <array>
#include <variant>

#include "mldsa/mldsa.hpp"
#include "ostrel/crypto/sig.hpp"

namespace ostrel::sig {

// One of the three sets' expanded keys; each wipes itself in its destructor.
struct SigningKey::Expanded {
  std::variant<std::unique_ptr<mldsa::ExpandedKey<mldsa::MlDsa44>>, std::unique_ptr<mldsa::ExpandedKey<mldsa::MlDsa65>>,
               std::unique_ptr<mldsa::ExpandedKey<mldsa::MlDsa87>>>
      key;
};

namespace {

// A constant randomizer, so signing the same message twice gives the same signature.
constexpr std::array<std::uint8_t, 32> kZeroRandomizer{};

template <class P>
std::unique_ptr<SigningKey::Expanded> expand_set(std::span<const std::uint8_t, kSeedLen> seed,
                                                 std::vector<std::uint8_t>& public_key) {
  auto key = std::unique_ptr<mldsa::ExpandedKey<P>>(new mldsa::ExpandedKey<P>);
  public_key.resize(P::kPublicKeyBytes);
  // A null encoded-signing-key output means only the public key and the expanded key are produced.
  mldsa::keygen_internal<P>(seed, public_key.data(), nullptr, key.get());
  auto out = std::make_unique<SigningKey::Expanded>();
  out->key = std::move(key);
  return out;
}

}  // namespace

SigningKey::SigningKey(Profile profile, std::vector<std::uint8_t> public_key, std::unique_ptr<Expanded> expanded)
    : profile_(profile), public_key_(std::move(public_key)), expanded_(std::move(expanded)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

Result<SigningKey> SigningKey::expand(Profile profile, std::span<const std::uint8_t> seed) {
  // Any other length, including empty, fails before any expansion.
  if (seed.size() != kSeedLen) return OstrelError::crypto("invalid ML-DSA seed length");
  const auto xi = seed.first<kSeedLen>();
  std::vector<std::uint8_t> public_key;
  std::unique_ptr<Expanded> expanded;
  switch (profile) {
    case Profile::BASE:
      expanded = expand_set<mldsa::MlDsa44>(xi, public_key);
      break;
    case Profile::STRONG:
      expanded = expand_set<mldsa::MlDsa65>(xi, public_key);
      break;
    case Profile::ULTRA:
      expanded = expand_set<mldsa::MlDsa87>(xi, public_key);
      break;
  }
  return SigningKey(profile, std::move(public_key), std::move(expanded));
}

std::vector<std::uint8_t> SigningKey::sign(std::span<const std::uint8_t> message) const {
  return std::visit(
      [&]<class K>(const std::unique_ptr<mldsa::ExpandedKey<K>>& key) {
        std::uint8_t mu[mldsa::kMuBytes];
        // Uses an empty context and tr from the expanded key. The signature therefore checks with
        // sig::verify for the same profile and public key.
        mldsa::message_representative(key->tr, {}, message, mu);
        std::vector<std::uint8_t> signature(K::kSignatureBytes);
        mldsa::sign_mu<K>(*key, mu, kZeroRandomizer.data(), signature.data());
        return signature;
      },
      expanded_->key);
}

}  // namespace ostrel::sig
