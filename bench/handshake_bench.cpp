// One complete handshake in-process: client_start, the gateway's reply, the client's check of
// the reply and the gateway's check of the finished message. Identities are made once; the
// per-handshake cost is key generation, encapsulation, X25519, two signatures, two
// verifications and the key schedule, by profile and key-exchange mode.

#include <benchmark/benchmark.h>

#include <string>

#include "ostrel/crypto/sig.hpp"
#include "ostrel/handshake/client.hpp"
#include "ostrel/handshake/gateway.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::handshake;

void handshake_once(benchmark::State& state, Profile profile, KeyExchangeMode mode) {
  const Identity client_id = Identity::generate(profile);
  const Identity gateway_id = Identity::generate(profile);
  for (auto _ : state) {
    auto start = client_start(client_id, profile, mode, std::nullopt);
    auto reply = gateway_respond(gateway_id, start->hello);
    auto outcome = std::move(start->handshake).process_server_hello(reply->server_hello);
    auto session = std::move(reply->handshake).process_client_finished(outcome->finished);
    if (!session.ok()) state.SkipWithError("handshake failed");
    benchmark::DoNotOptimize(session);
  }
}

[[maybe_unused]] const bool registered = [] {
  for (Profile p : kAllProfiles) {
    for (KeyExchangeMode m : kAllModes) {
      const std::string name = "BM_Handshake/" + std::string(json_name(p)) + "/" + std::string(mode_name(m));
      benchmark::RegisterBenchmark(name.c_str(), handshake_once, p, m)->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
