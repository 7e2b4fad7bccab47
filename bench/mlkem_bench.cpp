// ML-KEM key generation (from a seed), encapsulation (fixed m) and decapsulation (from the
// 64-byte seed, as the handshake does it) for the three parameter sets. Compare against
// BM_RawEvpSha512/4096 of the same run; BM_MlKemDecapsExpanded is decapsulation with an
// already expanded key (FIPS 203 ML-KEM.Decaps_internal), the form other libraries report.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "ostrel/crypto/kem.hpp"

namespace {

using ostrel::Profile;
namespace kem = ostrel::kem;

Profile profile_of(const benchmark::State& state) {
  switch (state.range(0)) {
    case 512:
      return Profile::BASE;
    case 768:
      return Profile::STRONG;
    default:
      return Profile::ULTRA;
  }
}

struct Fixture {
  std::array<std::uint8_t, 32> d, z, m;
  std::vector<std::uint8_t> seed;
  kem::internal::ExpandedKeypair keys;
  std::vector<std::uint8_t> ciphertext;

  explicit Fixture(Profile p) {
    for (std::size_t i = 0; i < 32; ++i) {
      d[i] = static_cast<std::uint8_t>(i);
      z[i] = static_cast<std::uint8_t>(0x80 + i);
      m[i] = static_cast<std::uint8_t>(0x42 ^ i);
    }
    seed.assign(d.begin(), d.end());
    seed.insert(seed.end(), z.begin(), z.end());
    keys = kem::internal::keygen(p, d, z);
    ciphertext = kem::internal::encaps(p, keys.encapsulation_key, m)->ciphertext;
  }
};

void BM_MlKemKeygen(benchmark::State& state) {
  const Profile p = profile_of(state);
  const Fixture f(p);
  for (auto _ : state) {
    auto keys = kem::internal::keygen(p, f.d, f.z);
    benchmark::DoNotOptimize(keys.encapsulation_key.data());
  }
}
BENCHMARK(BM_MlKemKeygen)->Arg(512)->Arg(768)->Arg(1024);

void BM_MlKemEncaps(benchmark::State& state) {
  const Profile p = profile_of(state);
  const Fixture f(p);
  for (auto _ : state) {
    auto enc = kem::internal::encaps(p, f.keys.encapsulation_key, f.m);
    benchmark::DoNotOptimize(enc->ciphertext.data());
  }
}
BENCHMARK(BM_MlKemEncaps)->Arg(512)->Arg(768)->Arg(1024);

void BM_MlKemDecaps(benchmark::State& state) {
  const Profile p = profile_of(state);
  const Fixture f(p);
  for (auto _ : state) {
    auto k = kem::decapsulate(p, f.seed, f.ciphertext);
    benchmark::DoNotOptimize(k->data());
  }
}
BENCHMARK(BM_MlKemDecaps)->Arg(512)->Arg(768)->Arg(1024);

void BM_MlKemDecapsExpanded(benchmark::State& state) {
  const Profile p = profile_of(state);
  const Fixture f(p);
  for (auto _ : state) {
    auto k = kem::internal::decaps(p, f.keys.decapsulation_key.bytes(), f.ciphertext);
    benchmark::DoNotOptimize(k->data());
  }
}
BENCHMARK(BM_MlKemDecapsExpanded)->Arg(512)->Arg(768)->Arg(1024);

}  // namespace
