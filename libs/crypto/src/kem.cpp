// The public ML-KEM interface: lengths checked, errors as values, the parameter set chosen
// by the profile, secrets in wiping storage.

#include "ostrel/crypto/kem.hpp"

#include <array>

#include "mlkem/mlkem.hpp"
#include "mlkem/params.hpp"
#include "ostrel/crypto/rng.hpp"

namespace ostrel::kem {
namespace {

// Maps the module rank to its profile: 2 gives BASE, 3 gives STRONG, and any other K gives ULTRA,
// so only 2, 3 and 4 are meant as arguments.
template <int K>
constexpr Profile kProfileOf = K == 2 ? Profile::BASE : (K == 3 ? Profile::STRONG : Profile::ULTRA);

template <int K>
constexpr bool kLengthsMatch = mlkem::Params<K>::kEkLen == encapsulation_key_len(kProfileOf<K>) &&
                               mlkem::Params<K>::kCtLen == ciphertext_len(kProfileOf<K>);
// Compile-time check that the lengths the public header reports for each profile equal the ML-KEM
// parameter sizes, so a buffer sized with encapsulation_key_len or ciphertext_len is exactly what
// the checks below accept.
static_assert(kLengthsMatch<2> && kLengthsMatch<3> && kLengthsMatch<4>);
// The stored seed is d followed by z, each kSymBytes long, and the shared secret is one kSymBytes
// block.
static_assert(kSeedLen == 2 * mlkem::kSymBytes && kSharedSecretLen == mlkem::kSymBytes);

// Builds a keypair that keeps only the 64-byte seed as its secret; the expanded decapsulation key
// is never produced here and is re-derived from the seed on each decapsulation.
template <int K>
KemKeypair generate_set() {
  std::array<std::uint8_t, kSeedLen> seed;
  // The stack copy of the seed is wiped when the function returns, after it has been copied into
  // the result on the way out.
  WipeOnExit<std::array<std::uint8_t, kSeedLen>> wipe(seed);
  // d, then z, each straight from the operating system.
  rng::fill_from_os(std::span(seed).first(32));
  rng::fill_from_os(std::span(seed).subspan(32));
  KemKeypair out;
  out.encapsulation_key.resize(mlkem::Params<K>::kEkLen);
  // Passing nullptr for the decapsulation key asks keygen_internal for the encapsulation key only.
  mlkem::keygen_internal<K>(out.encapsulation_key.data(), nullptr, seed.data(), seed.data() + 32);
  out.seed.assign(seed.begin(), seed.end());
  return out;
}

// Decapsulates from the seed form that generate() returns.
template <int K>
Result<Secret32> decapsulate_set(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> ciphertext) {
  // Both lengths are checked before any pointer is handed to the ML-KEM code, so a short span
  // never causes an out-of-range read.
  if (seed.size() != kSeedLen) return OstrelError::crypto("invalid ML-KEM seed length");
  if (ciphertext.size() != mlkem::Params<K>::kCtLen) return OstrelError::crypto("invalid ML-KEM ciphertext length");
  Secret32 shared;
  mlkem::decaps_from_seed<K>(shared.data(), seed.data(), ciphertext.data());
  return shared;
}

// Deterministic for a given m; the ciphertext is sized before the call, and a key that
// encaps_internal rejects comes back as an error value, not a partial result.
template <int K>
Result<Encapsulation> encaps_set(std::span<const std::uint8_t> ek, std::span<const std::uint8_t, 32> m) {
  if (ek.size() != mlkem::Params<K>::kEkLen) return OstrelError::crypto("invalid ML-KEM encapsulation key length");
  Encapsulation out;
  out.ciphertext.resize(mlkem::Params<K>::kCtLen);
  if (!mlkem::encaps_internal<K>(out.ciphertext.data(), out.shared_secret.data(), ek.data(), m.data())) {
    return OstrelError::crypto("invalid ML-KEM encapsulation key");
  }
  return out;
}

// No length checks are needed because d and z are fixed-extent 32-byte spans; both outputs are
// sized from the parameter set.
template <int K>
internal::ExpandedKeypair keygen_set(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z) {
  internal::ExpandedKeypair out;
  out.encapsulation_key.resize(mlkem::Params<K>::kEkLen);
  out.decapsulation_key.resize(mlkem::Params<K>::kDkLen);
  mlkem::keygen_internal<K>(out.encapsulation_key.data(), out.decapsulation_key.data(), d.data(), z.data());
  return out;
}

// Works on the expanded decapsulation key; both sizes are checked first, so decaps_key_hash_ok
// reads only kDkLen bytes, and a key that fails that check is refused before decapsulation.
template <int K>
Result<Secret32> decaps_set(std::span<const std::uint8_t> dk, std::span<const std::uint8_t> ciphertext) {
  if (ciphertext.size() != mlkem::Params<K>::kCtLen) return OstrelError::crypto("invalid ML-KEM ciphertext length");
  if (dk.size() != mlkem::Params<K>::kDkLen) return OstrelError::crypto("invalid ML-KEM decapsulation key length");
  if (!mlkem::decaps_key_hash_ok<K>(dk.data())) return OstrelError::crypto("invalid ML-KEM decapsulation key");
  Secret32 shared;
  mlkem::decaps_internal<K>(shared.data(), dk.data(), ciphertext.data());
  return shared;
}

}  // namespace

// BASE calls the template directly while STRONG and ULTRA go through their namespaces, which call
// generate_set with 3 and 4, so every profile ends in the same code.
KemKeypair generate(Profile profile) {
  switch (profile) {
    case Profile::BASE:
      return generate_set<2>();
    case Profile::STRONG:
      return strong::generate();
    case Profile::ULTRA:
      return ultra::generate();
  }
  // Every enumerator returns above; callers must pass one of the three profiles.
  __builtin_unreachable();
}

Result<Secret32> decapsulate(Profile profile, std::span<const std::uint8_t> seed,
                             std::span<const std::uint8_t> ciphertext) {
  switch (profile) {
    case Profile::BASE:
      return decapsulate_set<2>(seed, ciphertext);
    case Profile::STRONG:
      return strong::decapsulate(seed, ciphertext);
    case Profile::ULTRA:
      return ultra::decapsulate(seed, ciphertext);
  }
  __builtin_unreachable();
}

// Draws the 32-byte message m from the random source and wipes it once internal::encaps has
// returned its result.
Result<Encapsulation> encapsulate(Profile profile, std::span<const std::uint8_t> encapsulation_key) {
  auto m = rng::random_array<32>();
  WipeOnExit<std::array<std::uint8_t, 32>> wipe(m);
  return internal::encaps(profile, encapsulation_key, m);
}

namespace strong {
KemKeypair generate() { return generate_set<3>(); }
Result<Secret32> decapsulate(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> ciphertext) {
  return decapsulate_set<3>(seed, ciphertext);
}
}  // namespace strong

namespace ultra {
KemKeypair generate() { return generate_set<4>(); }
Result<Secret32> decapsulate(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> ciphertext) {
  return decapsulate_set<4>(seed, ciphertext);
}
}  // namespace ultra

namespace internal {

// Deterministic from d and z, and unlike generate() it returns the full expanded decapsulation key
// rather than the seed.
ExpandedKeypair keygen(Profile profile, std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z) {
  switch (profile) {
    case Profile::BASE:
      return keygen_set<2>(d, z);
    case Profile::STRONG:
      return keygen_set<3>(d, z);
    case Profile::ULTRA:
      return keygen_set<4>(d, z);
  }
  __builtin_unreachable();
}

Result<Encapsulation> encaps(Profile profile, std::span<const std::uint8_t> encapsulation_key,
                             std::span<const std::uint8_t, 32> m) {
  switch (profile) {
    case Profile::BASE:
      return encaps_set<2>(encapsulation_key, m);
    case Profile::STRONG:
      return encaps_set<3>(encapsulation_key, m);
    case Profile::ULTRA:
      return encaps_set<4>(encapsulation_key, m);
  }
  __builtin_unreachable();
}

Result<Secret32> decaps(Profile profile, std::span<const std::uint8_t> decapsulation_key,
                        std::span<const std::uint8_t> ciphertext) {
  switch (profile) {
    case Profile::BASE:
      return decaps_set<2>(decapsulation_key, ciphertext);
    case Profile::STRONG:
      return decaps_set<3>(decapsulation_key, ciphertext);
    case Profile::ULTRA:
      return decaps_set<4>(decapsulation_key, ciphertext);
  }
  __builtin_unreachable();
}

}  // namespace internal
}  // namespace ostrel::kem
