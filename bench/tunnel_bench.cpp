// Tunnel packets of 1400 bytes, sealed and opened; compare with BM_RawEvpGcmSeal/1400 from
// the same run (the tunnel adds its header, counter and replay bookkeeping to one GCM call).

#include <benchmark/benchmark.h>

#include <vector>

#include "ostrel/handshake/session_keys.hpp"
#include "ostrel/tunnel/tunnel.hpp"

namespace {

using namespace ostrel;

handshake::SessionKeys bench_keys() {
  handshake::SessionKeys keys;
  std::array<std::uint8_t, 32> master;
  for (std::size_t i = 0; i < master.size(); ++i) master[i] = static_cast<std::uint8_t>(i * 3);
  keys.master_secret = Secret32(master);
  keys.transcript_hash.fill(0x5c);
  return keys;
}

void BM_TunnelSeal(benchmark::State& state) {
  const auto keys = bench_keys();
  tunnel::Tunnel t(keys, tunnel::Side::Client, tunnel::kRekeyAfterPackets);
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    auto packet = t.sender().seal(tunnel::PacketKind::Data, plaintext);
    benchmark::DoNotOptimize(packet);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TunnelSeal)->Arg(1400);

void BM_TunnelOpen(benchmark::State& state) {
  const auto keys = bench_keys();
  // A batch of genuine packets; a fresh receiver (same keys) replays the batch once the
  // previous one has seen it all, so every timed open is a first delivery.
  constexpr std::size_t kBatch = 4096;
  tunnel::Tunnel gateway(keys, tunnel::Side::Gateway, tunnel::kRekeyAfterPackets);
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  std::vector<std::vector<std::uint8_t>> batch;
  for (std::size_t i = 0; i < kBatch; ++i) batch.push_back(gateway.sender().seal(tunnel::PacketKind::Data, plaintext));

  auto client = std::make_unique<tunnel::Tunnel>(keys, tunnel::Side::Client, tunnel::kRekeyAfterPackets);
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      client = std::make_unique<tunnel::Tunnel>(keys, tunnel::Side::Client, tunnel::kRekeyAfterPackets);
      next = 0;
      state.ResumeTiming();
    }
    auto opened = client->open(batch[next++]);
    if (!opened.ok()) state.SkipWithError("a genuine packet did not open");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TunnelOpen)->Arg(1400);

}  // namespace
