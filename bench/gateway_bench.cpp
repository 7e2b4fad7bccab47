// The gateway's cost per hello, in process (no socket): BM_GatewayRespond answers one
// admitted hello as the development gateway does (ML-KEM encapsulation, X25519, an ML-DSA
// signature with the identity's kept expanded key, the key schedule);
// BM_GatewayRespondReexpanding does the same the former way (seed expanded again for each
// signature, X25519 scalar imported again for the agreement), so both are measured in one
// run; BM_GatewayRetry refuses one hello with a cookie as a busy gateway does (decode, the
// cheap checks, the admission decision, one HMAC). items/s is hellos per second on one core.

#include <benchmark/benchmark.h>

#include <string>

#include "ostrel/crypto/signing_key.hpp"
#include "ostrel/gateway/address_validation.hpp"
#include "ostrel/gateway/admission.hpp"
#include "ostrel/handshake/client.hpp"
#include "ostrel/handshake/gateway.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::handshake;

std::vector<std::uint8_t> hello_for(Profile profile, KeyExchangeMode mode) {
  const Identity client_id = Identity::generate(profile);
  return client_start(client_id, profile, mode, std::nullopt).value().hello;
}

void respond_kept_key(benchmark::State& state, Profile profile, KeyExchangeMode mode) {
  const Identity gateway_id = Identity::generate(profile);
  const auto key = sig::SigningKey::expand(profile, gateway_id.secret.bytes()).value();
  const auto hello = hello_for(profile, mode);
  for (auto _ : state) {
    auto reply = gateway_respond(key, hello);
    if (!reply.ok()) state.SkipWithError("respond failed");
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void respond_reexpanding(benchmark::State& state, Profile profile, KeyExchangeMode mode) {
  const Identity gateway_id = Identity::generate(profile);
  const auto hello = hello_for(profile, mode);
  for (auto _ : state) {
    auto reply = internal::gateway_respond_reexpanding(gateway_id, hello);
    if (!reply.ok()) state.SkipWithError("respond failed");
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

// What a busy gateway does for a hello without a cookie, up to the 17-byte datagram.
void retry(benchmark::State& state, Profile profile, KeyExchangeMode mode) {
  const auto hello = hello_for(profile, mode);
  gateway::AddressValidator validator;
  gateway::AdmissionLimits limits;
  limits.retry_above_rate = 0;  // every hello finds the gateway busy
  gateway::Admission admission(limits);
  const asio::ip::udp::endpoint from(asio::ip::make_address("192.0.2.1"), 40000);
  for (auto _ : state) {
    auto decoded = ClientHello::from_bytes(hello);
    auto request = check_client_hello(*decoded);
    const auto now = std::chrono::steady_clock::now();
    const auto decision = admission.decide(from, false, now);
    if (!request.ok() || decision.verdict != gateway::Admission::Verdict::Retry) state.SkipWithError("not a retry");
    std::vector<std::uint8_t> datagram{0x04};
    const auto cookie = validator.cookie_for(from, now);
    datagram.insert(datagram.end(), cookie.begin(), cookie.end());
    benchmark::DoNotOptimize(datagram);
  }
  state.SetItemsProcessed(state.iterations());
}

[[maybe_unused]] const bool registered = [] {
  for (Profile p : kAllProfiles) {
    for (KeyExchangeMode m : kAllModes) {
      // Built by appending: g++ 12 at -O3 reports a false overlap (-Wrestrict, GCC bug
      // 105651) in `"/" + name + ...`.
      std::string suffix(1, '/');
      suffix.append(json_name(p)).append(1, '/').append(mode_name(m));
      benchmark::RegisterBenchmark(("BM_GatewayRespond" + suffix).c_str(), respond_kept_key, p, m)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("BM_GatewayRespondReexpanding" + suffix).c_str(), respond_reexpanding, p, m)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("BM_GatewayRetry/ULTRA/hybrid", retry, Profile::ULTRA, KeyExchangeMode::Hybrid)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_GatewayRetry/BASE/hybrid", retry, Profile::BASE, KeyExchangeMode::Hybrid)
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
