// Constant-time check of ML-DSA key generation and signing, run under valgrind memcheck:
// the seed (and the randomizer of hedged signing) are marked undefined, so any branch or
// memory index that depends on them, or on anything computed from them (rho', K, s1, s2,
// t0, y, w, c), is reported. The code itself declassifies only what is public: rho and t1
// (the public key), the accept/reject decision of each signing attempt and of each sampled
// nibble of s1 and s2, and the accepted signature.

#include <array>
#include <cstdio>
#include <vector>

#include "ct_valgrind.hpp"
#include "mldsa/poly.hpp"
#include "ostrel/crypto/sig.hpp"

namespace {

using ostrel::Profile;
namespace sig = ostrel::sig;

int check(Profile profile) {
  std::array<std::uint8_t, 32> seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(17 * i + static_cast<int>(profile));
  const std::vector<std::uint8_t> msg = {'c', 'o', 'n', 's', 't', 'a', 'n', 't'};

  // Key generation from the seed, to the encoded public and signing keys.
  ostrel::ct::poison(seed.data(), seed.size());
  auto kp = sig::internal::keygen(profile, seed);
  ostrel::ct::declassify(kp.public_key.data(), kp.public_key.size());

  // Deterministic signing from the seed (the public API: expands the key again).
  auto signature = sig::sign(profile, seed, msg);
  if (!signature.ok()) return 1;
  ostrel::ct::declassify(signature.value().data(), signature.value().size());

  // Hedged signing with a context, from the encoded signing key, with a secret randomizer.
  std::array<std::uint8_t, 32> rnd;
  rnd.fill(0xA5);
  ostrel::ct::poison(rnd.data(), rnd.size());
  ostrel::ct::poison(kp.signing_key.data(), kp.signing_key.size());
  const std::vector<std::uint8_t> ctx = {'c', 't', 'x'};
  auto hedged = sig::internal::sign(profile, kp.signing_key.bytes(), msg, ctx, rnd);
  if (!hedged.ok()) return 1;
  ostrel::ct::declassify(hedged.value().data(), hedged.value().size());

  // The outputs are right (checked on public data only).
  ostrel::ct::declassify(seed.data(), seed.size());
  if (!sig::verify(profile, kp.public_key, msg, signature.value())) return 1;
  if (!sig::internal::verify(profile, kp.public_key, msg, ctx, hedged.value())) return 1;
  return 0;
}

}  // namespace

int main() {
  // Both the AVX2 kernels (where the processor has them) and the portable code.
  for (auto backend : {ostrel::mldsa::Backend::Avx2, ostrel::mldsa::Backend::Portable}) {
    ostrel::mldsa::force_backend(backend);
    for (Profile p : {Profile::BASE, Profile::STRONG, Profile::ULTRA}) {
      if (check(p) != 0) {
        std::fprintf(stderr, "ML-DSA constant-time check: wrong result for profile %d\n", static_cast<int>(p));
        return 1;
      }
    }
  }
  return 0;
}
