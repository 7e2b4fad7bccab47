#pragma once
// ML-KEM (FIPS 203) for the post-quantum half of the key exchange. The client generates a
// key pair per handshake and decapsulates; the gateway encapsulates. Private keys are held
// only as their 64-byte seed (d then z) and expanded again inside each call.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::kem {

inline constexpr std::size_t kSeedLen = 64;
inline constexpr std::size_t kSharedSecretLen = 32;

// Byte lengths per profile (ML-KEM-512 / 768 / 1024).
[[nodiscard]] constexpr std::size_t encapsulation_key_len(Profile p) {
  constexpr std::size_t kLens[] = {800, 1184, 1568};
  return kLens[static_cast<int>(p)];
}
[[nodiscard]] constexpr std::size_t ciphertext_len(Profile p) {
  constexpr std::size_t kLens[] = {768, 1088, 1568};
  return kLens[static_cast<int>(p)];
}

struct KemKeypair {
  std::vector<std::uint8_t> encapsulation_key;
  // d followed by z, in an ordinary vector: the holder moves it into wiping storage
  // (SecretBytes::take) and so wipes this one.
  std::vector<std::uint8_t> seed;
};

struct Encapsulation {
  std::vector<std::uint8_t> ciphertext;
  Secret32 shared_secret;
};

// d then z straight from the operating system's random source; FIPS 203 key generation.
[[nodiscard]] KemKeypair generate(Profile profile);
// Crypto "invalid ML-KEM seed length" (checked first), then
// "invalid ML-KEM ciphertext length". Implicit rejection: a ciphertext of the right length
// always yields 32 bytes.
[[nodiscard]] Result<Secret32> decapsulate(Profile profile, std::span<const std::uint8_t> seed,
                                           std::span<const std::uint8_t> ciphertext);
// The gateway's side: m from the per-thread generator, FIPS 203 encapsulation. Crypto
// "invalid ML-KEM encapsulation key length" or "invalid ML-KEM encapsulation key" (a
// coefficient not reduced modulo q, FIPS 203 §7.2).
[[nodiscard]] Result<Encapsulation> encapsulate(Profile profile, std::span<const std::uint8_t> encapsulation_key);

namespace strong {  // ML-KEM-768
[[nodiscard]] KemKeypair generate();
[[nodiscard]] Result<Secret32> decapsulate(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> ciphertext);
}  // namespace strong

namespace ultra {  // ML-KEM-1024
[[nodiscard]] KemKeypair generate();
[[nodiscard]] Result<Secret32> decapsulate(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> ciphertext);
}  // namespace ultra

// Deterministic entry points (known-answer tests, the vector tool, benchmarks).
namespace internal {
// FIPS 203 Algorithm 16 (ML-KEM.KeyGen_internal): returns (ek, dk) in the standard encodings.
struct ExpandedKeypair {
  std::vector<std::uint8_t> encapsulation_key;
  SecretBytes decapsulation_key;
};
[[nodiscard]] ExpandedKeypair keygen(Profile profile, std::span<const std::uint8_t, 32> d,
                                     std::span<const std::uint8_t, 32> z);
// FIPS 203 Algorithm 17 (ML-KEM.Encaps_internal), with the §7.2 input check.
[[nodiscard]] Result<Encapsulation> encaps(Profile profile, std::span<const std::uint8_t> encapsulation_key,
                                           std::span<const std::uint8_t, 32> m);
// FIPS 203 Algorithm 18 (ML-KEM.Decaps_internal) on an expanded decapsulation key, with the
// §7.3 input checks; Crypto "invalid ML-KEM ciphertext length", then
// "invalid ML-KEM decapsulation key length", then "invalid ML-KEM decapsulation key" (the
// stored H(ek) does not match the stored ek).
[[nodiscard]] Result<Secret32> decaps(Profile profile, std::span<const std::uint8_t> decapsulation_key,
                                      std::span<const std::uint8_t> ciphertext);
}  // namespace internal

}  // namespace ostrel::kem
