// A full client::connect over loopback UDP against an in-process development gateway: the
// handshake's crypto plus two datagram round trips, the tunnel and the session
// configuration. Compare with BM_Handshake of the same profile and mode in the same run:
// the transport should add little beyond the crypto.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "ostrel/client/client.hpp"
#include "ostrel/gateway/server.hpp"
#include "spdlog/spdlog.h"

namespace {

using namespace ostrel;
using handshake::KeyExchangeMode;

// A coroutine takes its inputs as parameters: a lambda's captures would die with the lambda.
asio::awaitable<void> connect_once(asio::ip::udp::endpoint gw, const Identity* id, Profile profile,
                                   KeyExchangeMode mode, bool* ok) {
  auto session = co_await client::connect(gw, *id, profile, mode, std::nullopt);
  *ok = session.ok();
}

void connect_loopback(benchmark::State& state, Profile profile, KeyExchangeMode mode) {
  gateway::ServerOptions options;
  options.listen = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
  options.logger = "ostrel_gateway_bench";
  spdlog::drop("ostrel_gateway_bench");
  gateway::GatewayThread gw(std::move(options));
  if (auto l = spdlog::get("ostrel_gateway_bench")) l->set_level(spdlog::level::off);
  const Identity client_id = Identity::generate(profile);
  asio::io_context ctx(1);
  for (auto _ : state) {
    bool ok = false;
    asio::co_spawn(ctx, connect_once(gw.endpoint(), &client_id, profile, mode, &ok), asio::detached);
    ctx.restart();
    ctx.run();
    if (!ok) {
      state.SkipWithError("connect failed");
      break;
    }
  }
}

[[maybe_unused]] const bool registered = [] {
  for (Profile p : kAllProfiles) {
    for (KeyExchangeMode m : handshake::kAllModes) {
      const std::string name =
          "BM_ConnectLoopback/" + std::string(json_name(p)) + "/" + std::string(handshake::mode_name(m));
      // Real time: half of the work runs on the gateway's thread.
      benchmark::RegisterBenchmark(name.c_str(), connect_loopback, p, m)->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
