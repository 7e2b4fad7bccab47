#pragma once
// ML-DSA (FIPS 204) over the three parameter sets: key generation from the seed, signing
// over a message representative mu, verification, and the encodings. Private to the crypto
// library; the public surface is ostrel/crypto/sig.hpp.

#include <cstddef>
#include <cstdint>
#include <span>

#include "mldsa/params.hpp"
#include "mldsa/poly.hpp"

namespace ostrel::mldsa {

// The signing key in the form signing works with: A, and s1, s2, t0 in the NTT domain.
// Wipes its secrets when it goes.
template <class P>
struct ExpandedKey {
  std::uint8_t rho[kSeedBytes];
  std::uint8_t key[kSeedBytes];  // K of FIPS 204
  std::uint8_t tr[kTrBytes];
  Poly a[P::kK][P::kL];
  Poly s1_hat[P::kL];
  Poly s2_hat[P::kK];
  Poly t0_hat[P::kK];

  ExpandedKey() = default;
  ~ExpandedKey();
  ExpandedKey(const ExpandedKey&) = delete;
  ExpandedKey& operator=(const ExpandedKey&) = delete;
};

// FIPS 204, Algorithm 6 (ML-DSA.KeyGen_internal): writes pk (kPublicKeyBytes) and, when
// `sk` is not null, the encoded signing key (kSecretKeyBytes); when `expanded` is not null,
// fills it for signing with the same key.
template <class P>
void keygen_internal(std::span<const std::uint8_t, kSeedBytes> xi, std::uint8_t* pk, std::uint8_t* sk,
                     ExpandedKey<P>* expanded);

// FIPS 204, Algorithm 25 (skDecode) followed by the expansion signing needs.
template <class P>
void expand_signing_key(const std::uint8_t* sk, ExpandedKey<P>& out);

// FIPS 204, Algorithm 7 (ML-DSA.Sign_internal), from step 6 on: signs the 64-byte message
// representative mu with the 32-byte randomizer rnd into sig (kSignatureBytes).
template <class P>
void sign_mu(const ExpandedKey<P>& key, const std::uint8_t mu[kMuBytes], const std::uint8_t rnd[32],
             std::uint8_t* sig);

// mu = H(tr || 0 || |ctx| || ctx || M, 64) for pure ML-DSA (FIPS 204, Algorithms 2, 3 and
// 7 step 6). ctx is at most 255 bytes (the caller checks).
void message_representative(const std::uint8_t tr[kTrBytes], std::span<const std::uint8_t> context,
                            std::span<const std::uint8_t> message, std::uint8_t mu[kMuBytes]);

// tr = H(pk, 64).
void public_key_hash(std::span<const std::uint8_t> pk, std::uint8_t tr[kTrBytes]);

// FIPS 204, Algorithm 8 (ML-DSA.Verify_internal) with mu already formed from H(pk), the
// context and the message. pk and sig must have the set's exact lengths (the caller checks);
// any malformed encoding answers false.
template <class P>
[[nodiscard]] bool verify_mu_vartime(const std::uint8_t* pk, const std::uint8_t mu[kMuBytes], const std::uint8_t* sig);

}  // namespace ostrel::mldsa
