#pragma once
// ML-KEM (FIPS 203, Section 6), one implementation for the three parameter sets. Callers
// check every length first; these functions take buffers of exactly Params<K> sizes.

#include <cstdint>

#include "mlkem/params.hpp"

namespace ostrel::mlkem {

// FIPS 203, Algorithm 16 (ML-KEM.KeyGen_internal). `dk` may be null when only the
// encapsulation key is wanted (the decapsulation key is kept as the seed d || z).
template <int K>
void keygen_internal(std::uint8_t* ek, std::uint8_t* dk, const std::uint8_t* d, const std::uint8_t* z) noexcept;

// FIPS 203, Algorithm 17 (ML-KEM.Encaps_internal) after the modulus check of Section 7.2:
// false (and nothing written) when the key holds a value >= q.
template <int K>
[[nodiscard]] bool encaps_internal(std::uint8_t* c, std::uint8_t* shared, const std::uint8_t* ek,
                                   const std::uint8_t* m) noexcept;

// FIPS 203, Algorithm 18 (ML-KEM.Decaps_internal) on an expanded decapsulation key.
template <int K>
void decaps_internal(std::uint8_t* shared, const std::uint8_t* dk, const std::uint8_t* c) noexcept;

// The hash check of FIPS 203, Section 7.3: H(ek) stored in dk matches ek stored in dk.
template <int K>
[[nodiscard]] bool decaps_key_hash_ok(const std::uint8_t* dk) noexcept;

// ML-KEM.Decaps_internal with the key expanded from the 64-byte seed d || z
// (ML-KEM.KeyGen_internal without encoding dk), sampling the matrix once for key generation
// and re-encryption.
template <int K>
void decaps_from_seed(std::uint8_t* shared, const std::uint8_t* seed, const std::uint8_t* c) noexcept;

}  // namespace ostrel::mlkem
