#pragma once
// K-PKE, the public-key encryption scheme inside ML-KEM (FIPS 203, Section 5).

#include <array>
#include <cstdint>

#include "mlkem/params.hpp"
#include "mlkem/poly.hpp"

namespace ostrel::mlkem {

template <int K>
using PolyVec = std::array<Poly, K>;

struct HashJob;

// An expanded K-PKE key pair. The matrix and t_hat are public; s_hat is secret. Kept
// together because decapsulation from a seed re-encrypts with the very matrix that key
// generation sampled, so it is sampled once per call.
template <int K>
struct PkeKey {
  std::array<Poly, K * K> a;  // a[i * K + j] = A_hat[i, j]
  PolyVec<K> t_hat;
  PolyVec<K> s_hat;
  std::array<std::uint8_t, kSymBytes> rho;

  PkeKey() = default;
  PkeKey(const PkeKey&) = delete;
  PkeKey& operator=(const PkeKey&) = delete;
  ~PkeKey();  // wipes s_hat
};

// FIPS 203, Algorithm 13 (K-PKE.KeyGen), keeping the expanded key. `beside`, when given, is
// an independent hash computed in the lanes the sampling leaves free.
template <int K>
void pke_keygen(PkeKey<K>& key, const std::uint8_t* d, const HashJob* beside = nullptr) noexcept;

// ek_pke = ByteEncode_12(t_hat) || rho (Algorithm 13, step 19).
template <int K>
void pke_encode_ek(std::uint8_t* ek, const PkeKey<K>& key) noexcept;

// dk_pke = ByteEncode_12(s_hat) (Algorithm 13, step 20).
template <int K>
void pke_encode_dk(std::uint8_t* dk, const PkeKey<K>& key) noexcept;

// Algorithm 14, steps 2 to 8, on a public encapsulation key: decodes t_hat and rho and
// samples the matrix. With `check`, refuses (false) a key with a 12-bit value >= q (the
// modulus check of Section 7.2), before any hashing. `beside` as for pke_keygen.
template <int K>
[[nodiscard]] bool pke_load_ek_vartime(PkeKey<K>& key, const std::uint8_t* ek, bool check,
                                       const HashJob* beside = nullptr) noexcept;

// FIPS 203, Algorithm 14 (K-PKE.Encrypt) with the matrix and t_hat of `key` already
// expanded. Writes Params<K>::kCtLen bytes.
template <int K>
void pke_encrypt(std::uint8_t* c, const PkeKey<K>& key, const std::uint8_t* m, const std::uint8_t* r) noexcept;

// FIPS 203, Algorithm 15 (K-PKE.Decrypt) with s_hat already decoded.
template <int K>
void pke_decrypt(std::uint8_t* m, const PolyVec<K>& s_hat, const std::uint8_t* c) noexcept;

}  // namespace ostrel::mlkem
