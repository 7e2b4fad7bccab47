#include "mlkem/mlkem.hpp"

#include <array>
#include <cstring>

#include "ct.hpp"
#include "ct_valgrind.hpp"
#include "keccak/keccak.hpp"
#include "mlkem/kpke.hpp"
#include "mlkem/sampling.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mlkem {
namespace {

// H = SHA3-256, G = SHA3-512, J = SHAKE256 with 32 bytes out (FIPS 203, Section 4.1).
void hash_h(std::uint8_t* out, const std::uint8_t* in, std::size_t len) noexcept {
  keccak::sha3_256({in, len}, std::span<std::uint8_t, 32>(out, 32));
}

// The input of J (FIPS 203, Algorithm 18, step 9): z || c, gathered so that J can run in a
// lane of the matrix sampling; K_bar does not depend on anything computed later.
template <int K>
struct JInput {
  std::array<std::uint8_t, kSymBytes + Params<K>::kCtLen> z_c;
  std::array<std::uint8_t, kSymBytes> k_bar;

  JInput(const std::uint8_t* z, const std::uint8_t* c) noexcept {
    std::memcpy(z_c.data(), z, kSymBytes);
    std::memcpy(z_c.data() + kSymBytes, c, Params<K>::kCtLen);
  }
  ~JInput() { secure_wipe(this, sizeof(*this)); }  // z and K_bar are secret
  JInput(const JInput&) = delete;
  JInput& operator=(const JInput&) = delete;

  HashJob job() noexcept { return {z_c.data(), z_c.size(), kPadShake, k_bar.data()}; }
};

// Steps 7, 8 and 10 to 12 of ML-KEM.Decaps_internal, shared by both key forms (K_bar of
// step 9 is already computed): decrypt, derive, re-encrypt, and pick K' or K_bar without a
// branch.
template <int K>
void decaps_with_key(std::uint8_t* shared, const PkeKey<K>& key, const std::uint8_t* h, const std::uint8_t* k_bar,
                     const std::uint8_t* c) noexcept {
  using P = Params<K>;
  struct Scratch {
    std::array<std::uint8_t, 2 * kSymBytes> g_in;   // m' || h
    std::array<std::uint8_t, 2 * kSymBytes> k_r;    // K' || r'
    std::array<std::uint8_t, P::kCtLen> c_prime;
  } s;
  WipeOnExit<Scratch> wipe(s);

  // Step 7: m' = K-PKE.Decrypt(dk_pke, c).
  pke_decrypt<K>(s.g_in.data(), key.s_hat, c);
  // Step 8: (K', r') = G(m' || h).
  std::memcpy(s.g_in.data() + kSymBytes, h, kSymBytes);
  keccak::sha3_512(s.g_in, s.k_r);
  // Step 10: c' = K-PKE.Encrypt(ek_pke, m', r').
  pke_encrypt<K>(s.c_prime.data(), key, s.g_in.data(), s.k_r.data() + kSymBytes);
  // Steps 11 and 12: K' unless c != c', then K_bar; compared and selected in constant time.
  const std::uint8_t equal = ct::ct_memeq(c, s.c_prime.data(), P::kCtLen);
  std::memcpy(shared, s.k_r.data(), kSymBytes);
  ct::ct_cmov(shared, k_bar, kSymBytes, static_cast<std::uint8_t>(~equal));
}

}  // namespace

template <int K>
void keygen_internal(std::uint8_t* ek, std::uint8_t* dk, const std::uint8_t* d, const std::uint8_t* z) noexcept {
  using P = Params<K>;
  PkeKey<K> key;
  // Step 1: (ek_pke, dk_pke) = K-PKE.KeyGen(d).
  pke_keygen<K>(key, d);
  pke_encode_ek<K>(ek, key);
  if (dk == nullptr) return;
  // Step 2: dk = dk_pke || ek || H(ek) || z.
  pke_encode_dk<K>(dk, key);
  std::memcpy(dk + P::kPkeDkLen, ek, P::kEkLen);
  hash_h(dk + P::kPkeDkLen + P::kEkLen, ek, P::kEkLen);
  std::memcpy(dk + P::kPkeDkLen + P::kEkLen + kSymBytes, z, kSymBytes);
}

template <int K>
bool encaps_internal(std::uint8_t* c, std::uint8_t* shared, const std::uint8_t* ek, const std::uint8_t* m) noexcept {
  using P = Params<K>;
  PkeKey<K> key;
  struct Scratch {
    std::array<std::uint8_t, 2 * kSymBytes> g_in;  // m || H(ek)
    std::array<std::uint8_t, 2 * kSymBytes> k_r;   // K || r
  } s;
  WipeOnExit<Scratch> wipe(s);
  // H(ek) is computed beside the matrix sampling, once the key has passed the check.
  const HashJob h_ek{ek, P::kEkLen, kPadSha3, s.g_in.data() + kSymBytes};
  if (!pke_load_ek_vartime<K>(key, ek, /*check=*/true, &h_ek)) return false;
  // Step 1: (K, r) = G(m || H(ek)).
  std::memcpy(s.g_in.data(), m, kSymBytes);
  keccak::sha3_512(s.g_in, s.k_r);
  // Step 2: c = K-PKE.Encrypt(ek, m, r).
  pke_encrypt<K>(c, key, m, s.k_r.data() + kSymBytes);
  std::memcpy(shared, s.k_r.data(), kSymBytes);
  return true;
}

template <int K>
void decaps_internal(std::uint8_t* shared, const std::uint8_t* dk, const std::uint8_t* c) noexcept {
  using P = Params<K>;
  PkeKey<K> key;
  // Steps 1 to 4: dk_pke, ek_pke, h and z from dk.
  const std::uint8_t* dk_pke = dk;
  const std::uint8_t* ek_pke = dk + P::kPkeDkLen;
  const std::uint8_t* h = ek_pke + P::kEkLen;
  const std::uint8_t* z = h + kSymBytes;
  for (int i = 0; i < K; ++i) decode12(key.s_hat[i], dk_pke + kPolyBytes * i);
  // Step 9: K_bar = J(z || c), beside the matrix sampling.
  JInput<K> j(z, c);
  const HashJob j_job = j.job();
  (void)pke_load_ek_vartime<K>(key, ek_pke, /*check=*/false, &j_job);
  decaps_with_key<K>(shared, key, h, j.k_bar.data(), c);
}

template <int K>
bool decaps_key_hash_ok(const std::uint8_t* dk) noexcept {
  using P = Params<K>;
  std::array<std::uint8_t, kSymBytes> h;
  hash_h(h.data(), dk + P::kPkeDkLen, P::kEkLen);
  const std::uint8_t equal = ct::ct_memeq(h.data(), dk + P::kPkeDkLen + P::kEkLen, kSymBytes);
  // Whether a stored key is well formed is not secret: a malformed one is refused outright.
  ct::declassify(&equal, 1);
  return equal != 0;
}

template <int K>
void decaps_from_seed(std::uint8_t* shared, const std::uint8_t* seed, const std::uint8_t* c) noexcept {
  using P = Params<K>;
  PkeKey<K> key;
  struct Scratch {
    std::array<std::uint8_t, P::kEkLen> ek;
    std::array<std::uint8_t, kSymBytes> h;
  } s;
  WipeOnExit<Scratch> wipe(s);
  // ML-KEM.KeyGen_internal(d, z) without the encoding of dk: dk_pke is s_hat, ek and H(ek).
  // K_bar = J(z || c) (Decaps_internal, step 9) is computed beside the key's sampling.
  JInput<K> j(seed + kSymBytes, c);
  const HashJob j_job = j.job();
  pke_keygen<K>(key, seed, &j_job);
  pke_encode_ek<K>(s.ek.data(), key);
  hash_h(s.h.data(), s.ek.data(), P::kEkLen);
  decaps_with_key<K>(shared, key, s.h.data(), j.k_bar.data(), c);
}

#define OSTREL_MLKEM_INSTANTIATE(K)                                                                                \
  template void keygen_internal<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*, const std::uint8_t*) noexcept; \
  template bool encaps_internal<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*, const std::uint8_t*) noexcept; \
  template void decaps_internal<K>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*) noexcept;              \
  template bool decaps_key_hash_ok<K>(const std::uint8_t*) noexcept;                                               \
  template void decaps_from_seed<K>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*) noexcept;
OSTREL_MLKEM_INSTANTIATE(2)
OSTREL_MLKEM_INSTANTIATE(3)
OSTREL_MLKEM_INSTANTIATE(4)
#undef OSTREL_MLKEM_INSTANTIATE

}  // namespace ostrel::mlkem
