#include "mldsa/mldsa.hpp"

#include <cstring>
#include <optional>

#include "ct_valgrind.hpp"
#include "keccak/keccak.hpp"
#include "mldsa/kernels.hpp"
#include "mldsa/packing.hpp"
#include "mldsa/rounding.hpp"
#include "mldsa/sampling.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mldsa {
namespace {

// Zeroes an object when the scope ends; for the scratch structs below.
template <typename T>
struct Wiped : T {
  ~Wiped() { secure_wipe(static_cast<T*>(this), sizeof(T)); }
};

// FIPS 204, Algorithm 22 (pkEncode).
template <class P>
void pk_encode(std::uint8_t* pk, const std::uint8_t rho[32], const Poly (&t1)[P::kK]) {
  std::memcpy(pk, rho, kSeedBytes);
  for (int i = 0; i < P::kK; ++i) simple_bit_pack<P::kT1Bits>(pk + kSeedBytes + i * P::kPolyT1Bytes, t1[i]);
}

// FIPS 204, Algorithm 23 (pkDecode). Every byte string of the right length decodes.
template <class P>
void pk_decode(const std::uint8_t* pk, std::uint8_t rho[32], Poly (&t1)[P::kK]) {
  std::memcpy(rho, pk, kSeedBytes);
  for (int i = 0; i < P::kK; ++i) simple_bit_unpack<P::kT1Bits>(t1[i], pk + kSeedBytes + i * P::kPolyT1Bytes);
}

// FIPS 204, Algorithm 24 (skEncode).
template <class P>
void sk_encode(std::uint8_t* sk, const std::uint8_t rho[32], const std::uint8_t key[32], const std::uint8_t tr[64],
               const Poly (&s1)[P::kL], const Poly (&s2)[P::kK], const Poly (&t0)[P::kK]) {
  std::uint8_t* p = sk;
  std::memcpy(p, rho, kSeedBytes);
  p += kSeedBytes;
  std::memcpy(p, key, kSeedBytes);
  p += kSeedBytes;
  std::memcpy(p, tr, kTrBytes);
  p += kTrBytes;
  for (int i = 0; i < P::kL; ++i, p += P::kPolyEtaBytes) bit_pack<P::kEtaBits>(p, s1[i], P::kEta);
  for (int i = 0; i < P::kK; ++i, p += P::kPolyEtaBytes) bit_pack<P::kEtaBits>(p, s2[i], P::kEta);
  for (int i = 0; i < P::kK; ++i, p += P::kPolyT0Bytes) bit_pack<kD>(p, t0[i], 1 << (kD - 1));
}

// FIPS 204, Algorithm 26 (sigEncode), with Algorithm 20 (HintBitPack). Public data.
template <class P>
void sig_encode_vartime(std::uint8_t* sig, const std::uint8_t* c_tilde, const Poly (&z)[P::kL],
                        const Poly (&h)[P::kK]) {
  std::uint8_t* p = sig;
  std::memcpy(p, c_tilde, P::kCTildeBytes);
  p += P::kCTildeBytes;
  for (int i = 0; i < P::kL; ++i, p += P::kPolyZBytes) bit_pack<P::kZBits>(p, z[i], P::kGamma1);
  std::memset(p, 0, P::kOmega + P::kK);
  int index = 0;
  for (int i = 0; i < P::kK; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (h[i].c[j] != 0) p[index++] = static_cast<std::uint8_t>(j);
    }
    p[P::kOmega + i] = static_cast<std::uint8_t>(index);
  }
}

// FIPS 204, Algorithm 27 (sigDecode), with Algorithm 21 (HintBitUnpack): false for a
// malformed hint section (limits out of order or above omega, indices not strictly
// increasing within a polynomial, non-zero padding).
template <class P>
[[nodiscard]] bool sig_decode_vartime(const std::uint8_t* sig, Poly (&z)[P::kL], Poly (&h)[P::kK]) {
  const std::uint8_t* p = sig + P::kCTildeBytes;
  for (int i = 0; i < P::kL; ++i, p += P::kPolyZBytes) bit_unpack<P::kZBits>(z[i], p, P::kGamma1);
  std::memset(h, 0, sizeof h);
  int index = 0;
  for (int i = 0; i < P::kK; ++i) {
    const int limit = p[P::kOmega + i];
    if (limit < index || limit > P::kOmega) return false;
    const int first = index;
    for (; index < limit; ++index) {
      if (index > first && p[index - 1] >= p[index]) return false;
      h[i].c[p[index]] = 1;
    }
  }
  for (int i = index; i < P::kOmega; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// FIPS 204, Algorithm 28 (w1Encode).
template <class P>
void w1_encode(std::uint8_t* out, const Poly (&w1)[P::kK]) {
  for (int i = 0; i < P::kK; ++i) simple_bit_pack<P::kW1Bits>(out + i * P::kPolyW1Bytes, w1[i]);
}

// c~ = H(mu || w1Encode(w1), lambda/4).
template <class P>
void commitment_hash(const std::uint8_t mu[kMuBytes], const Poly (&w1)[P::kK], std::uint8_t* c_tilde) {
  std::uint8_t packed[P::kK * P::kPolyW1Bytes];
  w1_encode<P>(packed, w1);
  keccak::Shake256 h;
  h.absorb({mu, kMuBytes});
  h.absorb({packed, sizeof packed});
  h.squeeze({c_tilde, P::kCTildeBytes});
  secure_wipe(packed, sizeof packed);
}

// r = A * v for v in the NTT domain; the result back in the normal domain, in [0, q).
template <class P>
void matrix_vector_to_normal(Poly (&r)[P::kK], const Poly (&a)[P::kK][P::kL], const Poly (&v_hat)[P::kL]) {
  for (int i = 0; i < P::kK; ++i) {
    poly::pointwise_acc_montgomery(r[i], a[i], v_hat, P::kL);
    poly::reduce(r[i]);
    poly::invntt_tomont(r[i]);
    poly::caddq(r[i]);
  }
}

// c * s for c^ and s^ in the NTT domain; the small product back in the normal domain,
// exactly (its true value is far below q/2, so the centred reduction recovers it).
inline void small_product(Poly& r, const Poly& c_hat, const Poly& s_hat) {
  poly::pointwise_montgomery(r, c_hat, s_hat);
  poly::invntt_tomont(r);
  poly::reduce(r);
}

template <class P>
struct KeygenScratch {
  std::uint8_t seed_in[kSeedBytes + 2];
  std::uint8_t expanded_seed[128];  // rho || rho' || K
  Poly s1[P::kL];
  Poly s2[P::kK];
  Poly t[P::kK];
  Poly t0[P::kK];
};

template <class P>
struct SignScratch {
  std::uint8_t rho_pp[kRhoPrimeBytes];
  std::uint8_t c_tilde[P::kCTildeBytes];
  Poly y[P::kL];
  Poly y_hat[P::kL];
  Poly w[P::kK];
  Poly w1[P::kK];
  Poly c_hat;
  Poly z[P::kL];
  Poly r[P::kK];  // w - c s2
  Poly prod;
  Poly h[P::kK];
};

}  // namespace

template <class P>
ExpandedKey<P>::~ExpandedKey() {
  // A and rho are public; the rest is the signing key.
  secure_wipe(key, sizeof key);
  secure_wipe(s1_hat, sizeof s1_hat);
  secure_wipe(s2_hat, sizeof s2_hat);
  secure_wipe(t0_hat, sizeof t0_hat);
}

void public_key_hash(std::span<const std::uint8_t> pk, std::uint8_t tr[kTrBytes]) {
  keccak::Shake256 h;
  h.absorb(pk);
  h.squeeze({tr, kTrBytes});
}

void message_representative(const std::uint8_t tr[kTrBytes], std::span<const std::uint8_t> context,
                            std::span<const std::uint8_t> message, std::uint8_t mu[kMuBytes]) {
  const std::uint8_t prefix[2] = {0, static_cast<std::uint8_t>(context.size())};
  keccak::Shake256 h;
  h.absorb({tr, kTrBytes});
  h.absorb(prefix);
  h.absorb(context);
  h.absorb(message);
  h.squeeze({mu, kMuBytes});
}

template <class P>
void keygen_internal(std::span<const std::uint8_t, kSeedBytes> xi, std::uint8_t* pk, std::uint8_t* sk,
                     ExpandedKey<P>* expanded) {
  std::optional<ExpandedKey<P>> local;
  ExpandedKey<P>& ek = expanded != nullptr ? *expanded : local.emplace();
  Wiped<KeygenScratch<P>> s;
  // Step 1: (rho, rho', K) = H(xi || k || l, 128).
  std::memcpy(s.seed_in, xi.data(), kSeedBytes);
  s.seed_in[kSeedBytes] = static_cast<std::uint8_t>(P::kK);
  s.seed_in[kSeedBytes + 1] = static_cast<std::uint8_t>(P::kL);
  keccak::Shake256 h;
  h.absorb(s.seed_in);
  h.squeeze(s.expanded_seed);
  h.wipe();
  const std::uint8_t* rho_prime = s.expanded_seed + 32;
  std::memcpy(ek.rho, s.expanded_seed, kSeedBytes);
  std::memcpy(ek.key, s.expanded_seed + 96, kSeedBytes);
  // rho is the first part of the public key.
  ct::declassify(ek.rho, sizeof ek.rho);
  // Steps 3-4.
  expand_a<P::kK, P::kL>(ek.a, ek.rho);
  expand_s<P::kK, P::kL>(s.s1, s.s2, P::kEta, rho_prime);
  // Step 5: t = NTT^-1(A * NTT(s1)) + s2.
  for (int i = 0; i < P::kL; ++i) {
    ek.s1_hat[i] = s.s1[i];
    poly::ntt(ek.s1_hat[i]);
  }
  matrix_vector_to_normal<P>(s.t, ek.a, ek.s1_hat);
  Poly t1[P::kK];
  for (int i = 0; i < P::kK; ++i) {
    for (int j = 0; j < kN; ++j) {
      // Step 6: (t1, t0) = Power2Round(t).
      const Split p2 = power2round(freeze(s.t[i].c[j] + s.s2[i].c[j]));
      t1[i].c[j] = p2.high;
      s.t0[i].c[j] = p2.low;
    }
  }
  // t1 is the public key.
  ct::declassify(t1, sizeof t1);
  // Steps 8-9.
  pk_encode<P>(pk, ek.rho, t1);
  // tr is part of the signing key; a caller that wants only the public key skips it.
  if (sk == nullptr && expanded == nullptr) return;
  public_key_hash({pk, P::kPublicKeyBytes}, ek.tr);
  // Step 10.
  if (sk != nullptr) sk_encode<P>(sk, ek.rho, ek.key, ek.tr, s.s1, s.s2, s.t0);
  if (expanded == nullptr) return;
  for (int i = 0; i < P::kK; ++i) {
    ek.s2_hat[i] = s.s2[i];
    poly::ntt(ek.s2_hat[i]);
    ek.t0_hat[i] = s.t0[i];
    poly::ntt(ek.t0_hat[i]);
  }
}

template <class P>
void expand_signing_key(const std::uint8_t* sk, ExpandedKey<P>& out) {
  const std::uint8_t* p = sk;
  std::memcpy(out.rho, p, kSeedBytes);
  p += kSeedBytes;
  std::memcpy(out.key, p, kSeedBytes);
  p += kSeedBytes;
  std::memcpy(out.tr, p, kTrBytes);
  p += kTrBytes;
  for (int i = 0; i < P::kL; ++i, p += P::kPolyEtaBytes) {
    bit_unpack<P::kEtaBits>(out.s1_hat[i], p, P::kEta);
    poly::ntt(out.s1_hat[i]);
  }
  for (int i = 0; i < P::kK; ++i, p += P::kPolyEtaBytes) {
    bit_unpack<P::kEtaBits>(out.s2_hat[i], p, P::kEta);
    poly::ntt(out.s2_hat[i]);
  }
  for (int i = 0; i < P::kK; ++i, p += P::kPolyT0Bytes) {
    bit_unpack<kD>(out.t0_hat[i], p, 1 << (kD - 1));
    poly::ntt(out.t0_hat[i]);
  }
  // rho and tr come from the public key.
  ct::declassify(out.rho, sizeof out.rho);
  ct::declassify(out.tr, sizeof out.tr);
  expand_a<P::kK, P::kL>(out.a, out.rho);
}

template <class P>
void sign_mu(const ExpandedKey<P>& key, const std::uint8_t mu[kMuBytes], const std::uint8_t rnd[32],
             std::uint8_t* sig) {
  Wiped<SignScratch<P>> s;
  // Step 7: rho'' = H(K || rnd || mu, 64).
  {
    keccak::Shake256 h;
    h.absorb({key.key, kSeedBytes});
    h.absorb({rnd, 32});
    h.absorb({mu, kMuBytes});
    h.squeeze(s.rho_pp);
  }
  for (std::uint16_t kappa = 0;; kappa = static_cast<std::uint16_t>(kappa + P::kL)) {
    // Step 11: y = ExpandMask(rho'', kappa).
    expand_mask<P::kL>(s.y, P::kZBits, P::kGamma1, s.rho_pp, kappa);
    // Step 12: w = NTT^-1(A * NTT(y)).
    for (int i = 0; i < P::kL; ++i) {
      s.y_hat[i] = s.y[i];
      poly::ntt(s.y_hat[i]);
    }
    matrix_vector_to_normal<P>(s.w, key.a, s.y_hat);
    // Steps 13-15: w1 = HighBits(w); c~ = H(mu || w1Encode(w1)); c = SampleInBall(c~).
    for (int i = 0; i < P::kK; ++i) kernels::high_bits<P::kGamma2>(s.w1[i], s.w[i]);
    commitment_hash<P>(mu, s.w1, s.c_tilde);
    sample_in_ball(s.c_hat, {s.c_tilde, P::kCTildeBytes}, P::kTau);
    poly::ntt(s.c_hat);
    // Steps 17-20: z = y + c s1, r0 = LowBits(w - c s2), both checked against their bounds.
    std::uint32_t reject = 0;
    for (int i = 0; i < P::kL; ++i) {
      small_product(s.prod, s.c_hat, key.s1_hat[i]);
      reject |= kernels::add_check_norm(s.z[i], s.y[i], s.prod, P::kGamma1 - P::kBeta);
    }
    // Whether this attempt is rejected may be public (FIPS 204 allows the loop count to leak);
    // the three checks are made public one after the other, so a failed one saves the rest.
    ct::declassify(&reject, sizeof reject);
    if (reject != 0) continue;
    for (int i = 0; i < P::kK; ++i) {
      small_product(s.prod, s.c_hat, key.s2_hat[i]);
      reject |= kernels::sub_check_low_bits<P::kGamma2>(s.r[i], s.w[i], s.prod, P::kGamma2 - P::kBeta);
    }
    ct::declassify(&reject, sizeof reject);
    if (reject != 0) continue;
    // Steps 25-28: c t0, the hint h = MakeHint(-c t0, w - c s2 + c t0), and their bounds.
    std::uint32_t ones = 0;
    for (int i = 0; i < P::kK; ++i) {
      small_product(s.prod, s.c_hat, key.t0_hat[i]);
      reject |= kernels::make_hints<P::kGamma2>(s.h[i], s.r[i], s.prod, ones);
    }
    reject |= (static_cast<std::uint32_t>(P::kOmega) - ones) >> 31;
    ct::declassify(&reject, sizeof reject);
    if (reject != 0) continue;
    // Accepted: c~, z and h are the signature.
    ct::declassify(s.c_tilde, sizeof s.c_tilde);
    ct::declassify(s.z, sizeof s.z);
    ct::declassify(s.h, sizeof s.h);
    sig_encode_vartime<P>(sig, s.c_tilde, s.z, s.h);
    return;
  }
}

template <class P>
bool verify_mu_vartime(const std::uint8_t* pk, const std::uint8_t mu[kMuBytes], const std::uint8_t* sig) {
  std::uint8_t rho[kSeedBytes];
  Poly t1[P::kK];
  Poly z[P::kL];
  Poly h[P::kK];
  pk_decode<P>(pk, rho, t1);
  if (!sig_decode_vartime<P>(sig, z, h)) return false;
  // Step 13 (checked first: it needs no work): ||z||_inf < gamma1 - beta.
  for (int i = 0; i < P::kL; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (abs_ct(z[i].c[j]) >= P::kGamma1 - P::kBeta) return false;
    }
  }
  Poly a[P::kK][P::kL];
  expand_a<P::kK, P::kL>(a, rho);
  // Step 8: c = SampleInBall(c~).
  Poly c_hat;
  sample_in_ball_vartime(c_hat, {sig, P::kCTildeBytes}, P::kTau);
  poly::ntt(c_hat);
  // Step 9: w'Approx = NTT^-1(A * NTT(z) - NTT(c) * NTT(t1 * 2^d)).
  for (int i = 0; i < P::kL; ++i) poly::ntt(z[i]);
  Poly w[P::kK];
  Poly ct1;
  for (int i = 0; i < P::kK; ++i) {
    poly::pointwise_acc_montgomery(w[i], a[i], z, P::kL);
    poly::shiftl(t1[i]);
    poly::ntt(t1[i]);
    poly::pointwise_montgomery(ct1, c_hat, t1[i]);
    poly::sub(w[i], w[i], ct1);
    poly::reduce(w[i]);
    poly::invntt_tomont(w[i]);
    poly::caddq(w[i]);
    // Step 10: w1' = UseHint(h, w'Approx).
    kernels::use_hints<P::kGamma2>(w[i], h[i], w[i]);
  }
  // Step 12: c~' = H(mu || w1Encode(w1')), compared with c~.
  std::uint8_t c_tilde[P::kCTildeBytes];
  commitment_hash<P>(mu, w, c_tilde);
  return std::memcmp(c_tilde, sig, P::kCTildeBytes) == 0;
}

#define OSTREL_MLDSA_INSTANTIATE(P)                                                                            \
  template struct ExpandedKey<P>;                                                                              \
  template void keygen_internal<P>(std::span<const std::uint8_t, kSeedBytes>, std::uint8_t*, std::uint8_t*,    \
                                   ExpandedKey<P>*);                                                           \
  template void expand_signing_key<P>(const std::uint8_t*, ExpandedKey<P>&);                                   \
  template void sign_mu<P>(const ExpandedKey<P>&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*);    \
  template bool verify_mu_vartime<P>(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
OSTREL_MLDSA_INSTANTIATE(MlDsa44)
OSTREL_MLDSA_INSTANTIATE(MlDsa65)
OSTREL_MLDSA_INSTANTIATE(MlDsa87)
#undef OSTREL_MLDSA_INSTANTIATE

}  // namespace ostrel::mldsa
