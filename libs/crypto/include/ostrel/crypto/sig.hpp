#pragma once
// ML-DSA (FIPS 204) signatures: the gateway's and the client's identities, and the update
// manifest. Signing keys are held only as their 32-byte seed; signing is deterministic
// (all-zero randomizer) with an empty context string.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::sig {

inline constexpr std::size_t kSeedLen = 32;

[[nodiscard]] constexpr std::size_t verifying_key_len(Profile p) {
  constexpr std::size_t kLens[] = {1312, 1952, 2592};
  return kLens[static_cast<int>(p)];
}
[[nodiscard]] constexpr std::size_t signature_len(Profile p) {
  constexpr std::size_t kLens[] = {2420, 3309, 4627};
  return kLens[static_cast<int>(p)];
}

struct SigKeypair {
  std::vector<std::uint8_t> public_key;  // encoded verifying key
  SecretBytes secret;                    // the 32-byte key-generation seed
};

// Dispatches by profile. Crypto "invalid ML-DSA seed length" or "ML-DSA sign failed".
[[nodiscard]] Result<std::vector<std::uint8_t>> sign(Profile profile, std::span<const std::uint8_t> seed,
                                                     std::span<const std::uint8_t> message);
// Chooses the set's verify by profile (for callers that hold a Profile).
[[nodiscard]] bool verify(Profile profile, std::span<const std::uint8_t> public_key,
                          std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);
// Generates a key pair of the profile's set.
[[nodiscard]] SigKeypair generate(Profile profile);

// ML-DSA-44.
namespace base {
// A fresh key pair from a 32-byte seed of the process generator.
[[nodiscard]] SigKeypair generate();
// Deterministic signature (all-zero randomizer, empty context) by the key of `seed`.
// Crypto "invalid ML-DSA seed length" when the seed is not 32 bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> seed,
                                                     std::span<const std::uint8_t> message);
// True only for a valid signature of `message` (empty context) under `public_key`; any
// length or encoding fault answers false before any other work.
[[nodiscard]] bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> signature);
}  // namespace base

// ML-DSA-65.
namespace strong {
// A fresh key pair from a 32-byte seed of the process generator.
[[nodiscard]] SigKeypair generate();
// Deterministic signature (all-zero randomizer, empty context) by the key of `seed`.
// Crypto "invalid ML-DSA seed length" when the seed is not 32 bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> seed,
                                                     std::span<const std::uint8_t> message);
// True only for a valid signature of `message` (empty context) under `public_key`; any
// length or encoding fault answers false before any other work.
[[nodiscard]] bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> signature);
}  // namespace strong

// ML-DSA-87.
namespace ultra {
// A fresh key pair from a 32-byte seed of the process generator.
[[nodiscard]] SigKeypair generate();
// Deterministic signature (all-zero randomizer, empty context) by the key of `seed`.
// Crypto "invalid ML-DSA seed length" when the seed is not 32 bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> seed,
                                                     std::span<const std::uint8_t> message);
// True only for a valid signature of `message` (empty context) under `public_key`; any
// length or encoding fault answers false before any other work.
[[nodiscard]] bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> signature);
}  // namespace ultra


// Deterministic entry points (known-answer tests, the vector tool, benchmarks).
namespace internal {
// FIPS 204 Algorithm 6 (ML-DSA.KeyGen_internal): (pk, sk) in the standard encodings.
struct ExpandedKeypair {
  std::vector<std::uint8_t> public_key;
  SecretBytes signing_key;
};
[[nodiscard]] ExpandedKeypair keygen(Profile profile, std::span<const std::uint8_t, 32> xi);
// FIPS 204 Algorithm 2 (ML-DSA.Sign) over an expanded key with an explicit context (at most
// 255 bytes, else an error) and randomizer (all zero for the deterministic variant).
[[nodiscard]] Result<std::vector<std::uint8_t>> sign(Profile profile, std::span<const std::uint8_t> signing_key,
                                                     std::span<const std::uint8_t> message,
                                                     std::span<const std::uint8_t> context,
                                                     std::span<const std::uint8_t, 32> rnd);
// FIPS 204 Algorithm 7 (ML-DSA.Sign_internal) over a precomputed 64-byte message
// representative mu (external-mu signing, as in the NIST test vectors).
[[nodiscard]] Result<std::vector<std::uint8_t>> sign_mu(Profile profile, std::span<const std::uint8_t> signing_key,
                                                        std::span<const std::uint8_t> mu,
                                                        std::span<const std::uint8_t, 32> rnd);
// mu = H(H(pk) || 0 || |ctx| || ctx || message, 64); an error for a context over 255 bytes
// or a public key of the wrong length.
[[nodiscard]] Result<std::vector<std::uint8_t>> message_representative(Profile profile,
                                                                       std::span<const std::uint8_t> public_key,
                                                                       std::span<const std::uint8_t> message,
                                                                       std::span<const std::uint8_t> context);
// FIPS 204 Algorithm 3 (ML-DSA.Verify) with an explicit context.
[[nodiscard]] bool verify(Profile profile, std::span<const std::uint8_t> public_key,
                          std::span<const std::uint8_t> message, std::span<const std::uint8_t> context,
                          std::span<const std::uint8_t> signature);
}  // namespace internal

}  // namespace ostrel::sig

namespace ostrel {

// The client's signing identity for one connection.
struct Identity {
  std::vector<std::uint8_t> public_key;
  SecretBytes secret;  // 32-byte signing seed
  Profile profile;

  [[nodiscard]] static Identity generate(Profile profile);
};

}  // namespace ostrel
