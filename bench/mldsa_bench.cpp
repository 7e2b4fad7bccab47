// ML-DSA key generation, signing and verification for the three sets, through the public
// API (signing expands the key from its 32-byte seed every time, as the product does).
// Compare against BM_RawEvpSha512/4096 of the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "ostrel/crypto/sig.hpp"

namespace {

using ostrel::Profile;
namespace sig = ostrel::sig;

Profile profile_of(const benchmark::State& state) {
  switch (state.range(0)) {
    case 44:
      return Profile::BASE;
    case 65:
      return Profile::STRONG;
    default:
      return Profile::ULTRA;
  }
}

// A different 64-byte message per iteration: signing time depends on the message.
void next_message(std::array<std::uint8_t, 64>& msg, std::uint64_t n) { std::memcpy(msg.data(), &n, sizeof n); }

void BM_MlDsaKeygen(benchmark::State& state) {
  const Profile p = profile_of(state);
  for (auto _ : state) {
    auto kp = sig::generate(p);
    benchmark::DoNotOptimize(kp.public_key.data());
  }
}
BENCHMARK(BM_MlDsaKeygen)->Arg(44)->Arg(65)->Arg(87);

void BM_MlDsaSign(benchmark::State& state) {
  const Profile p = profile_of(state);
  const auto kp = sig::generate(p);
  std::array<std::uint8_t, 64> msg{};
  std::uint64_t n = 0;
  for (auto _ : state) {
    next_message(msg, n++);
    auto s = sig::sign(p, kp.secret.bytes(), msg);
    benchmark::DoNotOptimize(s.value().data());
  }
}
BENCHMARK(BM_MlDsaSign)->Arg(44)->Arg(65)->Arg(87);

void BM_MlDsaVerify(benchmark::State& state) {
  const Profile p = profile_of(state);
  const auto kp = sig::generate(p);
  // A pool of signed messages so verification sees different inputs.
  constexpr int kPool = 16;
  std::vector<std::array<std::uint8_t, 64>> msgs(kPool);
  std::vector<std::vector<std::uint8_t>> sigs;
  for (int i = 0; i < kPool; ++i) {
    next_message(msgs[i], static_cast<std::uint64_t>(i));
    sigs.push_back(sig::sign(p, kp.secret.bytes(), msgs[i]).value());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const bool ok = sig::verify(p, kp.public_key, msgs[i % kPool], sigs[i % kPool]);
    if (!ok) state.SkipWithError("verification failed");
    ++i;
  }
}
BENCHMARK(BM_MlDsaVerify)->Arg(44)->Arg(65)->Arg(87);

}  // namespace
