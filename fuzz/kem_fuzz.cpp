// ML-KEM over hostile input: an arbitrary encapsulation key (what the gateway receives in a
// client hello) and an arbitrary ciphertext (what the client receives in the reply). Both
// must be answered without a fault; a key of the right length is either refused by the
// modulus check or encapsulated to a ciphertext of the right length; a ciphertext of the
// right length always decapsulates to 32 bytes. The fast kernels and the portable ones must
// agree on every byte.
//
// Input: byte 0 picks the parameter set (and, in its top bit, whether the blob keeps its own
// length, which exercises the length checks), bytes 1..32 are m, the rest is the blob.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "keccak/keccak_x4.hpp"
#include "mlkem/poly.hpp"
#include "ostrel/crypto/kem.hpp"

namespace {

using ostrel::Profile;
namespace kem = ostrel::kem;

struct Outcome {
  bool encaps_ok = false;
  std::vector<std::uint8_t> ciphertext;
  std::array<std::uint8_t, 32> encaps_key{};
  bool decaps_ok = false;
  std::array<std::uint8_t, 32> decaps_key{};
};

Outcome run(Profile p, const std::vector<std::uint8_t>& ek, const std::vector<std::uint8_t>& ct,
            std::span<const std::uint8_t, 32> m, std::span<const std::uint8_t> seed) {
  Outcome o;
  if (auto e = kem::internal::encaps(p, ek, m)) {
    o.encaps_ok = true;
    o.ciphertext = e->ciphertext;
    std::memcpy(o.encaps_key.data(), e->shared_secret.data(), 32);
  }
  if (auto k = kem::decapsulate(p, seed, ct)) {
    o.decaps_ok = true;
    std::memcpy(o.decaps_key.data(), k->data(), 32);
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 33) return 0;
  const Profile p = static_cast<Profile>(data[0] % 3);
  const bool keep_length = (data[0] & 0x80) != 0;
  std::array<std::uint8_t, 32> m;
  std::memcpy(m.data(), data + 1, 32);
  const std::vector<std::uint8_t> blob(data + 33, data + size);

  std::vector<std::uint8_t> ek = blob, ct = blob;
  if (!keep_length) {
    ek.resize(kem::encapsulation_key_len(p));
    ct.resize(kem::ciphertext_len(p));
  }
  // The decapsulation seed is fixed by m, so every input also runs a full key expansion.
  std::array<std::uint8_t, kem::kSeedLen> seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(m[i % 32] + i);

  const Outcome fast = run(p, ek, ct, m, seed);
  ostrel::mlkem::force_portable(true);
  ostrel::keccak::force_portable_x4(true);
  const Outcome slow = run(p, ek, ct, m, seed);
  ostrel::mlkem::force_portable(false);
  ostrel::keccak::force_portable_x4(false);

  if (fast.encaps_ok != slow.encaps_ok || fast.ciphertext != slow.ciphertext || fast.encaps_key != slow.encaps_key ||
      fast.decaps_ok != slow.decaps_ok || fast.decaps_key != slow.decaps_key) {
    std::abort();
  }
  if (fast.encaps_ok && (ek.size() != kem::encapsulation_key_len(p) || fast.ciphertext.size() != kem::ciphertext_len(p))) {
    std::abort();
  }
  if (fast.decaps_ok != (ct.size() == kem::ciphertext_len(p))) std::abort();
  return 0;
}
