// The connection task: one per accepted connect. It brings the session up, publishes it,
// keeps it alive with a keepalive per period, and writes every outcome into the record.

#include "ostrel/desktop/controller.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "log.hpp"
#include "system_path.hpp"
#include "ostrel/async/interval.hpp"
#include "ostrel/client/client.hpp"
#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"

namespace ostrel::vpn {

namespace {

using namespace asio::experimental::awaitable_operators;

handshake::KeyExchangeMode to_key_exchange(VpnMode mode) {
  // Same numbering on both sides; spelled out so a reordering cannot go unnoticed.
  switch (mode) {
    case VpnMode::Classical:
      return handshake::KeyExchangeMode::Classical;
    case VpnMode::Pq:
      return handshake::KeyExchangeMode::PostQuantum;
    case VpnMode::Hybrid:
      break;
  }
  return handshake::KeyExchangeMode::Hybrid;
}

TunnelCrypto describe_crypto(VpnProfile profile, VpnMode mode, const std::vector<std::uint8_t>& gateway_key) {
  TunnelCrypto c;
  c.kem = kem_label(profile, mode);
  c.sig = std::string(mldsa_name(profile));
  c.aead = "AES-256-GCM";
  c.mode = std::string(kModeDisplayNames[static_cast<int>(mode)]);
  c.post_quantum = mode != VpnMode::Classical;
  c.gateway_identity = hex::encode(gateway_key);
  return c;
}

}  // namespace

bool gateway_silent(std::uint64_t keepalive_answers, std::optional<async::Clock::time_point> last_heard,
                    async::Clock::time_point start, async::Clock::time_point now,
                    async::Clock::duration keepalive_period) {
  // A gateway that has never answered a keepalive may simply not answer them: it is judged
  // by its socket errors alone.
  if (keepalive_answers == 0) return false;
  const auto last = last_heard ? std::max(*last_heard, start) : start;
  return now > last && now - last >= kSilentPeriods * keepalive_period;
}

asio::awaitable<void> CoreController::run_connection(CoreController controller, client::GatewayAddress gateway,
                                                     VpnProfile profile, VpnMode mode,
                                                     std::optional<handshake::GatewayPin> pin,
                                                     std::shared_ptr<async::Notify> stop,
                                                     std::optional<netif::SystemTunnelOptions> system_tunnel) {
  auto& cell = controller.shared_->state;
  const auto settings = controller.shared_->settings;
  const auto started = async::Clock::now();

  // A fresh identity for this connection only; its seed is wiped when it goes.
  const Identity identity = Identity::generate(profile);
  auto fail = [&](const std::string& text) {
    log()->warn("connection failed: {}", text);
    cell.modify([&](VpnState& s) {
      s.phase = Phase::Error;
      s.error = text;
      s.crypto.reset();
    });
  };
  // An address literal passes straight through; a host name is looked up now, so the
  // answer is as fresh as the connection.
  auto endpoint = co_await client::resolve(std::move(gateway));
  if (!endpoint) {
    fail(endpoint.error());
    co_return;
  }
  auto session = co_await client::connect(endpoint.value(), identity, profile, to_key_exchange(mode), std::move(pin),
                                          settings.rekey_after, client::ConnectOptions{settings.reply_timeout});
  if (!session) {
    fail(session.error().to_string());
    co_return;
  }

  const auto& config = session->config();
  cell.modify([&](VpnState& s) {
    s.phase = Phase::Connected;
    s.profile = profile;
    s.assigned_ip = config.assigned_ip;
    s.gateway_ip = config.gateway_ip;
    s.dns_servers = config.dns_servers;
    s.mtu = config.mtu;
    s.crypto = describe_crypto(profile, mode, session->gateway_identity_key());
    s.uptime_secs = 0;
    s.keepalives = 0;
    s.error.reset();
  });
  const auto start = async::Clock::now();
  log()->info("connected in {} ms: assigned {}, gateway {}",
              std::chrono::duration_cast<std::chrono::milliseconds>(start - started).count(), config.assigned_ip,
              config.gateway_ip);

  // The system tunnel, when asked for: on from here until the finish below.
  std::unique_ptr<SystemPath> system_path;
  bool running = true;
  if (system_tunnel) {
    auto opened = SystemPath::open(*session, *system_tunnel);
    if (opened) {
      system_path = std::move(opened).value();
      cell.modify([](VpnState& s) { s.system_tunnel_active = true; });
    } else {
      log()->warn("{}", opened.error());
      cell.modify([&](VpnState& s) {
        s.phase = Phase::Error;
        s.error = opened.error();
      });
      running = false;
    }
  }

  bool stopped_by_user = false;
  async::Interval timer(co_await asio::this_coro::executor, settings.keepalive_period);
  while (running) {
    // Whichever comes first; a stop that arrives while a tick is served stays stored and
    // ends the next turn.
    co_await (stop->async_ready(asio::use_awaitable) || timer.async_tick(asio::use_awaitable));
    if (stop->try_take()) {
      stopped_by_user = true;
      break;
    }
    timer.served();

    // Without the pump nobody else reads the socket: take the gateway's answers here.
    Status drained = system_path ? Status{} : session->drain_replies();
    const auto heard = session->heard();
    std::optional<std::string> lost;
    if (!drained) {
      lost = "tunnel lost: " + drained.error().to_string();
    } else if (gateway_silent(heard.keepalive_answers, heard.last, start, async::Clock::now(),
                              settings.keepalive_period)) {
      lost = "tunnel lost: " + std::string(kNoReplyDetail);
    }
    if (lost) {
      const std::string text = *lost;
      log()->warn("{}", text);
      cell.modify([&](VpnState& s) {
        s.phase = Phase::Error;
        s.error = text;
      });
      break;
    }

    auto sent = co_await session->send_keepalive();
    if (!sent) {
      const std::string text = "tunnel lost: " + sent.error().to_string();
      log()->warn("{}", text);
      cell.modify([&](VpnState& s) {
        s.phase = Phase::Error;
        s.error = text;
      });
      break;
    }
    const std::uint32_t generation = co_await session->send_generation();
    const auto now = async::Clock::now();
    const auto up = now > start ? std::chrono::duration_cast<std::chrono::seconds>(now - start).count() : 0;
    cell.modify([&](VpnState& s) {
      s.uptime_secs = static_cast<std::uint64_t>(up);
      s.keepalives += 1;
      s.rekeys = generation;
    });
  }

  system_path.reset();  // device, routes and rules gone before the record says so
  if (stopped_by_user) {
    // The user's disconnect lifts the kill switch; done here so that it is gone before the
    // record says "disconnected" (a command-line client may exit on that record).
    if (auto lifted = apply_kill_switch(*controller.shared_, std::nullopt); !lifted) log()->warn("{}", lifted.error());
  }
  cell.modify([](VpnState& s) {
    if (s.phase != Phase::Error) s.phase = Phase::Disconnected;
    s.assigned_ip.reset();
    s.gateway_ip.reset();
    s.crypto.reset();
    s.uptime_secs = 0;
    s.system_tunnel_active = false;
  });
  log()->info("disconnected");
}

}  // namespace ostrel::vpn
