// Constant-time check for ML-KEM, run under valgrind memcheck: every secret input (d, z, m,
// the expanded decapsulation key) is marked undefined, so a branch or a memory index that
// depends on it, anywhere in key generation, encapsulation or decapsulation, is reported as
// a use of uninitialised data. Only what is public by design is declassified: the
// encapsulation key and the ciphertext. Both the AVX2 and the portable paths are checked.

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ct_valgrind.hpp"
#include "keccak/keccak_x4.hpp"
#include "mlkem/mlkem.hpp"
#include "mlkem/params.hpp"
#include "mlkem/poly.hpp"

namespace {

using namespace ostrel;

template <int K>
bool check_set(std::uint8_t fill) {
  using P = mlkem::Params<K>;
  std::array<std::uint8_t, 64> seed;
  std::array<std::uint8_t, 32> m;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(fill + 7 * i);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(fill ^ (13 * i));
  std::vector<std::uint8_t> ek(P::kEkLen), dk(P::kDkLen), c(P::kCtLen);
  std::array<std::uint8_t, 32> k_enc, k_seed, k_dk, k_bad;

  // Key generation from secret d and z; ek is published.
  ct::poison(seed.data(), seed.size());
  mlkem::keygen_internal<K>(ek.data(), dk.data(), seed.data(), seed.data() + 32);
  ct::declassify(ek.data(), ek.size());

  // Encapsulation with a secret m; the ciphertext is published.
  ct::poison(m.data(), m.size());
  if (!mlkem::encaps_internal<K>(c.data(), k_enc.data(), ek.data(), m.data())) return false;
  ct::declassify(c.data(), c.size());

  // Decapsulation from the secret seed, from the secret expanded key, and of a tampered
  // ciphertext (implicit rejection).
  mlkem::decaps_from_seed<K>(k_seed.data(), seed.data(), c.data());
  ct::poison(dk.data(), dk.size());
  if (!mlkem::decaps_key_hash_ok<K>(dk.data())) return false;
  mlkem::decaps_internal<K>(k_dk.data(), dk.data(), c.data());
  c[5] ^= 1;
  mlkem::decaps_from_seed<K>(k_bad.data(), seed.data(), c.data());

  // Only now, to check the results, do the secrets become defined.
  for (auto* s : {&k_enc, &k_seed, &k_dk, &k_bad}) ct::declassify(s->data(), s->size());
  return k_enc == k_seed && k_enc == k_dk && k_bad != k_enc;
}

}  // namespace

int main() {
  bool ok = true;
  mlkem::force_portable(false);
  std::printf("ML-KEM constant-time check: %s\n",
              mlkem::uses_avx2() ? "AVX2 and portable paths" : "portable path only (no AVX2 here)");
  for (bool portable : {false, true}) {
    mlkem::force_portable(portable);
    keccak::force_portable_x4(portable);
    ok = check_set<2>(1) && ok;
    ok = check_set<3>(2) && ok;
    ok = check_set<4>(3) && ok;
  }
  std::printf("ML-KEM constant-time check: %s\n", ok ? "results correct" : "WRONG RESULTS");
  return ok ? 0 : 1;
}
