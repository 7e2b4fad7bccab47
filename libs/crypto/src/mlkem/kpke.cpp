#include "mlkem/kpke.hpp"

#include <cstring>

#include "ct_valgrind.hpp"
#include "keccak/keccak.hpp"
#include "mlkem/sampling.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mlkem {

template <int K>
PkeKey<K>::~PkeKey() {
  // The matrix, t_hat and rho are public; only s_hat is secret.
  secure_wipe(s_hat.data(), sizeof(s_hat));
}

template <int K>
void pke_keygen(PkeKey<K>& key, const std::uint8_t* d, const HashJob* beside) noexcept {
  using P = Params<K>;
  struct Scratch {
    std::array<std::uint8_t, 2 * kSymBytes> rho_sigma;
    std::array<std::uint8_t, kSymBytes + 1> g_in;
    PolyVec<K> e;
  } s;
  WipeOnExit<Scratch> wipe(s);

  // Step 1: (rho, sigma) = G(d || k).
  std::memcpy(s.g_in.data(), d, kSymBytes);
  s.g_in[kSymBytes] = static_cast<std::uint8_t>(K);
  keccak::sha3_512(s.g_in, s.rho_sigma);
  std::memcpy(key.rho.data(), s.rho_sigma.data(), kSymBytes);
  // rho becomes the public tail of the encapsulation key; the matrix sampling may branch on it.
  ct::declassify(key.rho.data(), key.rho.size());
  const std::uint8_t* sigma = s.rho_sigma.data() + kSymBytes;

  // Steps 3 to 7 (the matrix) and 8 to 15 (s and e from PRF(sigma, N), N = 0 .. 2k - 1),
  // sampled together.
  NoiseJob noise[2 * K];
  for (int i = 0; i < K; ++i) {
    noise[i] = {&key.s_hat[i], static_cast<std::uint8_t>(i), P::kEta1};
    noise[K + i] = {&s.e[i], static_cast<std::uint8_t>(K + i), P::kEta1};
  }
  SamplingJobs jobs;
  jobs.matrix = key.a.data();
  jobs.k = K;
  jobs.rho = key.rho.data();
  jobs.noise = noise;
  jobs.noise_count = 2 * K;
  jobs.seed = sigma;
  jobs.hash = beside;
  sample(jobs);

  // Steps 16 and 17.
  for (int i = 0; i < K; ++i) {
    ntt(key.s_hat[i]);
    ntt(s.e[i]);
  }
  // Step 18: t_hat = A_hat * s_hat + e_hat.
  for (int i = 0; i < K; ++i) {
    basemul_acc(key.t_hat[i], &key.a[i * K], key.s_hat.data(), K);
    to_mont(key.t_hat[i]);
    add(key.t_hat[i], s.e[i]);
    reduce(key.t_hat[i]);
  }
}

template <int K>
void pke_encode_ek(std::uint8_t* ek, const PkeKey<K>& key) noexcept {
  for (int i = 0; i < K; ++i) encode12(ek + kPolyBytes * i, key.t_hat[i]);
  std::memcpy(ek + kPolyBytes * K, key.rho.data(), kSymBytes);
}

template <int K>
void pke_encode_dk(std::uint8_t* dk, const PkeKey<K>& key) noexcept {
  for (int i = 0; i < K; ++i) encode12(dk + kPolyBytes * i, key.s_hat[i]);
}

template <int K>
bool pke_load_ek_vartime(PkeKey<K>& key, const std::uint8_t* ek, bool check, const HashJob* beside) noexcept {
  for (int i = 0; i < K; ++i) {
    decode12(key.t_hat[i], ek + kPolyBytes * i);
    if (check && !below_q_vartime(key.t_hat[i])) return false;
  }
  std::memcpy(key.rho.data(), ek + kPolyBytes * K, kSymBytes);
  // The encapsulation key is public, rho with it.
  ct::declassify(key.rho.data(), key.rho.size());
  SamplingJobs jobs;
  jobs.matrix = key.a.data();
  jobs.k = K;
  jobs.rho = key.rho.data();
  jobs.hash = beside;
  sample(jobs);
  return true;
}

template <int K>
void pke_encrypt(std::uint8_t* c, const PkeKey<K>& key, const std::uint8_t* m, const std::uint8_t* r) noexcept {
  using P = Params<K>;
  struct Scratch {
    PolyVec<K> y;
    PolyVec<K> e1;
    Poly e2;
    Poly mu;
    PolyVec<K> u;
    Poly v;
  } s;
  WipeOnExit<Scratch> wipe(s);

  // Steps 9 to 17: y, e1 and e2 from PRF(r, N) with N = 0 .. 2k.
  NoiseJob jobs[2 * K + 1];
  for (int i = 0; i < K; ++i) {
    jobs[i] = {&s.y[i], static_cast<std::uint8_t>(i), P::kEta1};
    jobs[K + i] = {&s.e1[i], static_cast<std::uint8_t>(K + i), P::kEta2};
  }
  jobs[2 * K] = {&s.e2, static_cast<std::uint8_t>(2 * K), P::kEta2};
  sample_noise(jobs, 2 * K + 1, r);

  // Step 18.
  for (int i = 0; i < K; ++i) ntt(s.y[i]);
  // Step 19: u = NTT^-1(A_hat^T * y_hat) + e1. Row i of the transpose is column i of A_hat.
  for (int i = 0; i < K; ++i) {
    PolyVec<K> column;
    for (int j = 0; j < K; ++j) column[j] = key.a[j * K + i];
    basemul_acc(s.u[i], column.data(), s.y.data(), K);
    inv_ntt_to_mont(s.u[i]);
    add(s.u[i], s.e1[i]);
    reduce(s.u[i]);
  }
  // Step 20: mu = Decompress_1(ByteDecode_1(m)).
  decode_decompress(s.mu, m, 1);
  // Step 21: v = NTT^-1(t_hat^T * y_hat) + e2 + mu.
  basemul_acc(s.v, key.t_hat.data(), s.y.data(), K);
  inv_ntt_to_mont(s.v);
  add(s.v, s.e2);
  add(s.v, s.mu);
  reduce(s.v);
  // Steps 22 and 23.
  for (int i = 0; i < K; ++i) compress_encode(c + 32 * P::kDu * i, s.u[i], P::kDu);
  compress_encode(c + P::kC1Len, s.v, P::kDv);
}

template <int K>
void pke_decrypt(std::uint8_t* m, const PolyVec<K>& s_hat, const std::uint8_t* c) noexcept {
  using P = Params<K>;
  struct Scratch {
    PolyVec<K> u;
    Poly v;
    Poly w;
  } s;
  WipeOnExit<Scratch> wipe(s);

  // Steps 3 and 4.
  for (int i = 0; i < K; ++i) decode_decompress(s.u[i], c + 32 * P::kDu * i, P::kDu);
  decode_decompress(s.v, c + P::kC1Len, P::kDv);
  // Step 6: w = v - NTT^-1(s_hat^T * NTT(u)).
  for (int i = 0; i < K; ++i) ntt(s.u[i]);
  basemul_acc(s.w, s_hat.data(), s.u.data(), K);
  inv_ntt_to_mont(s.w);
  sub(s.w, s.v, s.w);
  reduce(s.w);
  // Step 7: m = ByteEncode_1(Compress_1(w)).
  compress_encode(m, s.w, 1);
}

#define OSTREL_MLKEM_INSTANTIATE(K)                                                                       \
  template struct PkeKey<K>;                                                                              \
  template void pke_keygen<K>(PkeKey<K>&, const std::uint8_t*, const HashJob*) noexcept;                  \
  template void pke_encode_ek<K>(std::uint8_t*, const PkeKey<K>&) noexcept;                               \
  template void pke_encode_dk<K>(std::uint8_t*, const PkeKey<K>&) noexcept;                               \
  template bool pke_load_ek_vartime<K>(PkeKey<K>&, const std::uint8_t*, bool, const HashJob*) noexcept;   \
  template void pke_encrypt<K>(std::uint8_t*, const PkeKey<K>&, const std::uint8_t*, const std::uint8_t*) \
      noexcept;                                                                                           \
  template void pke_decrypt<K>(std::uint8_t*, const PolyVec<K>&, const std::uint8_t*) noexcept;
OSTREL_MLKEM_INSTANTIATE(2)
OSTREL_MLKEM_INSTANTIATE(3)
OSTREL_MLKEM_INSTANTIATE(4)
#undef OSTREL_MLKEM_INSTANTIATE

}  // namespace ostrel::mlkem
