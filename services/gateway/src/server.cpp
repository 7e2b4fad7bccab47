// The development gateway's datagram handling.

#include "ostrel/gateway/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "forwarding.hpp"
#include "ostrel/client/client.hpp"
#include "ostrel/client/retry.hpp"
#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/rng.hpp"
#include "ostrel/gateway/address_validation.hpp"
#include "ostrel/gateway/admission.hpp"
#include "ostrel/handshake/gateway.hpp"
#include "ostrel/netif/ip_packet.hpp"
#include "ostrel/tunnel/tunnel.hpp"

namespace ostrel::gateway {

namespace {

using Clock = std::chrono::steady_clock;
using client::DatagramType;
using Endpoint = asio::ip::udp::endpoint;
// Awaited operations hand back (error_code, result) tuples instead of throwing, so each loop
// inspects errors itself.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
// Datagrams or device packets taken per wake-up beyond the first.
constexpr int kDrainBatch = 64;

// Reuses a logger already registered under this name, so several servers in one process log
// through the same logger.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  if (auto l = spdlog::get(name)) return l;
  try {
    return spdlog::stdout_color_mt(name);
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(name);  // registered by another thread meanwhile
  }
}

// Brackets IPv6 addresses, so the loopback endpoint on port 51820 becomes [::1]:51820.
std::string to_text(const Endpoint& ep) {
  std::string a = ep.address().to_string();
  if (ep.address().is_v6()) a = "[" + a + "]";
  return a + ":" + std::to_string(ep.port());
}

// The n-th address after `first`, or `first` itself when it is not an address.
std::string nth_address(const std::string& first, std::uint64_t n) {
  std::error_code ec;
  auto addr = asio::ip::make_address(first, ec);
  if (ec) return first;
  if (addr.is_v4()) {
    return asio::ip::address_v4(static_cast<std::uint32_t>(addr.to_v4().to_uint() + n)).to_string();
  }
  auto bytes = addr.to_v6().to_bytes();
  std::uint64_t carry = n;
  // Adds n to the 16 address bytes starting from the last byte and carries upward. For ::ff plus
  // 1, the sum is 0x100, so the byte becomes 0x00 with a carry of 1, and the result is ::100. The
  // loop ends once no carry is left.
  for (int i = 15; i >= 0 && carry; --i) {
    const std::uint64_t sum = bytes[i] + (carry & 0xff);
    bytes[i] = static_cast<std::uint8_t>(sum);
    carry = (carry >> 8) + (sum >> 8);
  }
  return asio::ip::address_v6(bytes).to_string();
}

}  // namespace

// Fault values index kFaultNames, and parse_fault turns a name's index back into a Fault, so the
// two are inverses.
std::string_view fault_name(Fault f) { return kFaultNames[static_cast<int>(f)]; }

Result<Fault, std::string> parse_fault(std::string_view name) {
  for (std::size_t i = 0; i < kFaultNames.size(); ++i) {
    if (kFaultNames[i] == name) return static_cast<Fault>(i);
  }
  return unknown_variant_message(name, kFaultNames);
}

Identities Identities::generate() {
  Identities ids;
  for (Profile p : kAllProfiles) ids.by_profile[static_cast<int>(p)] = Identity::generate(p);
  return ids;
}

// Holds all server state, shared by the coroutines through shared_from_this. Every handler runs on
// strand, so the maps and counters need no locks. The one exception is silenced, which other
// threads may set.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  // There is one Peer per client endpoint. pending is set while its handshake awaits the finished
  // message and tunnel once the tunnel is open. last_seen drives expiry in sweep_loop.
  struct Peer {
    std::uint64_t id = 0;
    Clock::time_point last_seen;
    std::optional<handshake::GatewayHandshake> pending;
    std::optional<tunnel::Tunnel> tunnel;
    // address_index is only taken without forwarding, where the assigned address is derived from
    // it by nth_address.
    std::uint64_t address_index = 0;
    std::optional<asio::ip::address> address;  // from the forwarding pool
    std::uint64_t keepalives = 0;
    Profile profile = Profile::BASE;
  };

  static AdmissionLimits admission_limits(const ServerOptions& o) {
    return {o.address_validation, o.max_pending, o.max_pending_per_address, o.retry_above_pending,
            o.retry_above_rate};
  }

  // Members are initialised in declaration order. log, validator and admission read options, which
  // is declared before them, so moving those fields above options would make them read it
  // uninitialised.
  Impl(const asio::any_io_executor& ex, ServerOptions opts, Identities ids)
      : strand(asio::make_strand(ex)),
        socket(strand),
        sweeper(strand),
        options(std::move(opts)),
        identities(std::move(ids)),
        log(get_logger(options.logger)),
        stats(std::make_shared<Stats>()),
        validator(options.cookie_rotation),
        admission(admission_limits(options)) {
    // Each profile's signing key is expanded once, for the life of the process.
    for (Profile p : kAllProfiles) {
      if (const Identity* id = identities.find(p)) {
        auto key = sig::SigningKey::expand(p, id->secret.bytes());
        // A profile whose key fails to expand keeps an empty slot, and on_hello then answers with
        // the Identity instead.
        if (key) signing_keys[static_cast<int>(p)].emplace(std::move(key).value());
      }
    }
  }

  asio::strand<asio::any_io_executor> strand;
  asio::ip::udp::socket socket;
  asio::steady_timer sweeper;
  ServerOptions options;
  Identities identities;
  std::shared_ptr<spdlog::logger> log;
  std::shared_ptr<Stats> stats;
  std::map<Endpoint, Peer> peers;
  // Address indexes handed out: all below next_address except those in freed_addresses.
  std::uint64_t next_address = 0;
  std::set<std::uint64_t> freed_addresses;
  std::uint64_t next_peer_id = 1;
  bool stopped = false;
  std::atomic<bool> silenced{false};
  std::unique_ptr<Forwarding> forwarding;  // with a TUN device only

  // Indexed by the profile's integer value, with three slots.
  std::array<std::optional<sig::SigningKey>, 3> signing_keys;
  AddressValidator validator;
  Admission admission;  // the pending handshakes (peers whose handshake awaits its finished message)
  Clock::time_point last_report = Clock::now();

  // The lowest free index, so addresses are reused once their sessions are gone.
  std::uint64_t take_address() {
    // Suppose indexes 0, 1 and 2 were handed out and 1 was then freed. The next call returns 1,
    // and the one after that returns 3.
    if (freed_addresses.empty()) return next_address++;
    const std::uint64_t i = *freed_addresses.begin();
    freed_addresses.erase(freed_addresses.begin());
    return i;
  }

  // Releases the peer's forwarding address and returns its address index when a tunnel was open.
  // It also ends the admission slot of a pending handshake, then erases the peer; the iterator is
  // invalid afterwards.
  void forget(std::map<Endpoint, Peer>::iterator it) {
    release_forwarding_address(it->second);
    if (it->second.tunnel) freed_addresses.insert(it->second.address_index);
    if (it->second.pending) admission.end(it->first);
    peers.erase(it);
  }

  asio::awaitable<void> send_to(const Endpoint& to, std::uint8_t type, std::span<const std::uint8_t> payload,
                                bool empty = false) {
    // With empty set, the datagram has no bytes at all, not even the type byte. The Empty fault
    // relies on this.
    std::vector<std::uint8_t> datagram;
    if (!empty) {
      datagram.resize(payload.size() + 1);
      datagram[0] = type;
      std::copy(payload.begin(), payload.end(), datagram.begin() + 1);
    }
    auto [ec, n] = co_await socket.async_send_to(asio::buffer(datagram), to, kNoThrow);
    // Send failures are only logged. After stop they come from the closed socket and are not
    // logged.
    if (ec && !stopped) log->warn("send to {} failed: {}", to_text(to), client::io_error(ec).to_string());
  }

  asio::awaitable<void> receive_loop() {
    // self keeps the Impl alive for the whole coroutine, even after the Server has let go of it.
    auto self = shared_from_this();
    std::vector<std::uint8_t> buf(client::kRecvBuffer);
    while (!stopped) {
      Endpoint from;
      auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), from, kNoThrow);
      if (stopped) break;
      if (ec) {
        // These two errors mean stop closed the socket. Any other error skips this datagram and
        // keeps the loop going.
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
        continue;  // e.g. an ICMP report about an earlier reply; the socket stays usable
      }
      co_await handle(from, std::span<const std::uint8_t>(buf.data(), n));
      // Under load, take what else is already queued without a round through the reactor.
      for (int more = 0; more < kDrainBatch && !stopped; ++more) {
        std::error_code again;
        // A synchronous receive on the non-blocking socket. When nothing is queued it fails with
        // would_block and the batch ends, so each wake-up handles at most 1 + kDrainBatch, that is
        // 65, datagrams.
        const std::size_t m = socket.receive_from(asio::buffer(buf), from, 0, again);
        if (again) break;
        co_await handle(from, std::span<const std::uint8_t>(buf.data(), m));
      }
    }
  }

  asio::awaitable<void> sweep_loop() {
    auto self = shared_from_this();
    // The period is the handshake timeout when that is under a second, else one second. With a 10
    // s timeout, a handshake is dropped between 10 and 11 s after its last datagram.
    const auto period = std::min<Clock::duration>(options.handshake_timeout, std::chrono::seconds(1));
    while (!stopped) {
      sweeper.expires_after(period);
      auto [ec] = co_await sweeper.async_wait(kNoThrow);
      if (ec || stopped) break;
      const auto now = Clock::now();
      report_admission(now);
      for (auto it = peers.begin(); it != peers.end();) {
        auto& p = it->second;
        // Pending handshakes are timed by handshake_timeout and open tunnels by idle_timeout, both
        // counted from last_seen.
        const bool stale = p.pending ? now - p.last_seen > options.handshake_timeout
                                     : now - p.last_seen > options.idle_timeout;
        if (!stale) {
          ++it;
          continue;
        }
        log->info("session {} from {}: {} expired after {} keepalive(s)", p.id, to_text(it->first),
                  p.pending ? "pending handshake" : "idle session", p.keepalives);
        stats->expired.fetch_add(1);
        // The iterator advances before forget, because forget erases the element.
        auto gone = it++;
        forget(gone);
      }
    }
  }

  // At most once a second, and only when something happened: how hellos were answered.
  void report_admission(Clock::time_point now) {
    // Reports come at most once per second. The tally keeps accumulating until then.
    if (now - last_report < std::chrono::seconds(1)) return;
    const auto tally = admission.take_tally();
    // secs is the real span since the last report, which can exceed one second when sweeps run
    // late.
    const double secs = std::chrono::duration<double>(now - last_report).count();
    last_report = now;
    // last_report has already moved on, so a quiet second starts a new window without logging
    // anything.
    if (tally.empty()) return;
    log->info("hellos in the last {:.1f}s: {} answered with Retry, {} admitted, {} dropped ({} pending handshakes)",
              secs, tally.retried, tally.admitted, tally.dropped, admission.pending());
  }

  void reject(const Endpoint& from, std::string_view what) {
    stats->rejected.fetch_add(1);
    log->warn("{}: {}", to_text(from), what);
  }

  asio::awaitable<void> handle(const Endpoint& from, std::span<const std::uint8_t> datagram) {
    if (datagram.empty()) {
      reject(from, "empty datagram dropped");
      co_return;
    }
    // The Silent fault and silence() drop every non-empty datagram, so to clients the gateway
    // looks dead.
    if (options.fault == Fault::Silent || silenced.load()) co_return;
    const std::uint8_t type = datagram[0];
    const auto payload = datagram.subspan(1);
    // The first byte selects the handler, and the payload is everything after it.
    switch (type) {
      case static_cast<std::uint8_t>(DatagramType::ClientHello):
        co_await on_hello(from, payload, /*validated=*/false);
        break;
      case static_cast<std::uint8_t>(DatagramType::CookieHello):
        co_await on_cookie_hello(from, payload);
        break;
      case static_cast<std::uint8_t>(DatagramType::ClientFinished):
        co_await on_finished(from, payload);
        break;
      case static_cast<std::uint8_t>(DatagramType::Keepalive):
        co_await on_keepalive(from, payload);
        break;
      case static_cast<std::uint8_t>(DatagramType::TunnelPacket):
        // Tunnel packets are handled without awaiting, since their path only writes to the device.
        on_tunnel_packet(from, payload);
        break;
      default:
        reject(from, "datagram of unknown type 0x" + hex::encode(std::span<const std::uint8_t>(&type, 1)) +
                         " dropped");
    }
  }

  // The cookie, then the hello. A cookie that does not check out (made for another address,
  // or expired) leaves the hello unvalidated; it is then treated as a plain hello.
  asio::awaitable<void> on_cookie_hello(const Endpoint& from, std::span<const std::uint8_t> payload) {
    if (payload.size() < client::kCookieLen) {
      reject(from, "hello with a cookie rejected: shorter than a cookie");
      co_return;
    }
    // The first kCookieLen bytes are checked against the sender's address and port. The remainder
    // is handed on as the hello.
    const bool validated = validator.check(from, payload.first(client::kCookieLen), Clock::now());
    co_await on_hello(from, payload.subspan(client::kCookieLen), validated);
  }

  // Nothing but a MAC: no key, no signature, no state. The Retry datagram is 17 bytes; a
  // hello that passed the checks is far larger, so nothing is amplified.
  asio::awaitable<void> send_retry(const Endpoint& from, std::size_t hello_datagram_size) {
    const auto cookie = validator.cookie_for(from, Clock::now());
    stats->retried.fetch_add(1);
    // The Retry is skipped unless it is strictly smaller than the hello datagram, so it never
    // exceeds what arrived. It is counted as retried either way.
    if (cookie.size() + 1 >= hello_datagram_size) co_return;
    co_await send_to(from, static_cast<std::uint8_t>(DatagramType::Retry), cookie);
  }

  asio::awaitable<void> on_hello(const Endpoint& from, std::span<const std::uint8_t> payload, bool validated) {
    stats->hellos.fetch_add(1);
    // The hello is checked in stages: parse, request check, then identity lookup. Each failure is
    // logged and counted as a rejection.
    auto hello = handshake::ClientHello::from_bytes(payload);
    if (!hello) {
      reject(from, "hello rejected: " + hello.error().to_string());
      co_return;
    }
    auto request = handshake::check_client_hello(hello.value());
    if (!request) {
      reject(from, "hello rejected: " + request.error().to_string());
      co_return;
    }
    const Identity* identity = identities.find(request->profile);
    if (!identity) {
      reject(from, std::string("hello rejected: no identity for ") + std::string(display_text(request->profile)));
      co_return;
    }
    // When the pool is full, only an endpoint that already holds an address may go on, because its
    // new hello frees that address through forget before on_finished takes one again.
    if (forwarding && forwarding->pool.full()) {
      auto existing = peers.find(from);
      if (existing == peers.end() || !existing->second.address) {
        reject(from, "hello refused: every client address of the tunnel network is in use");
        co_return;
      }
    }
    // Admission decides Retry, Drop or Admit. Admit may also list pending handshakes to evict.
    const auto decision = admission.decide(from, validated, Clock::now());
    switch (decision.verdict) {
      case Admission::Verdict::Retry:
        // The payload plus its type byte is the size of the received datagram, which send_retry
        // compares against.
        co_await send_retry(from, payload.size() + 1);  // the datagram was at least this large
        co_return;
      case Admission::Verdict::Drop:
        stats->dropped.fetch_add(1);
        log->debug("{}: hello dropped: {}", to_text(from), decision.reason);
        co_return;
      case Admission::Verdict::Admit:
        break;
    }
    // Evicted pending handshakes are removed before this peer is recorded, keeping admission's
    // count and the peers map in step.
    for (const auto& victim : decision.evict) {
      auto it = peers.find(victim);
      if (it == peers.end()) continue;
      log->info("session {} from {}: pending handshake displaced by a validated hello", it->second.id,
                to_text(victim));
      stats->displaced.fetch_add(1);
      forget(it);
    }
    const auto& key = signing_keys[static_cast<int>(request->profile)];
    // The pre-expanded signing key is preferred. Without it the response is signed from the
    // Identity.
    auto reply = key ? handshake::gateway_respond(*key, payload) : handshake::gateway_respond(*identity, payload);
    if (!reply) {
      reject(from, "hello rejected: " + reply.error().to_string());
      co_return;
    }
    // Any earlier peer at this endpoint, pending or open, is forgotten with its address and
    // admission slot before the new peer takes its place.
    if (auto existing = peers.find(from); existing != peers.end()) forget(existing);  // a new hello starts over
    Peer peer;
    peer.id = next_peer_id++;
    peer.last_seen = Clock::now();
    peer.profile = request->profile;
    peer.pending.emplace(std::move(reply->handshake));
    log->info("session {} from {}: hello for {} ({}){}, answered", peer.id, to_text(from),
              display_text(request->profile), handshake::mode_name(request->mode), validated ? " with a valid cookie" : "");
    peers.emplace(from, std::move(peer));
    // This begin pairs with admission.end, called in forget or in on_finished.
    admission.begin(from, validated, Clock::now());
    stats->admitted.fetch_add(1);

    auto& bytes = reply->server_hello;
    std::uint8_t type = static_cast<std::uint8_t>(DatagramType::ServerHello);
    // Faults alter the ServerHello only after the peer is recorded, so the gateway still waits for
    // a finished message.
    switch (options.fault) {
      case Fault::WrongType:
        type = static_cast<std::uint8_t>(DatagramType::TunnelPacket);
        break;
      case Fault::Empty:
        co_await send_to(from, 0, {}, /*empty=*/true);
        co_return;
      case Fault::BadSignature:
        // Flips the lowest bit of the last byte of the ServerHello.
        bytes.back() ^= 0x01;
        break;
      case Fault::WrongVersion:
        // Overwrites the first two bytes of the ServerHello.
        bytes[0] = 2;
        bytes[1] = 0;
        break;
      case Fault::Downgrade:
        // Claims a profile other than the one requested: STRONG when ULTRA was asked for, else
        // ULTRA.
        bytes[handshake::ServerHelloCore::kProfileOffset] =
            category(request->profile == Profile::ULTRA ? Profile::STRONG : Profile::ULTRA);
        break;
      case Fault::UnknownProfile:
        bytes[handshake::ServerHelloCore::kProfileOffset] = 4;
        break;
      default:
        break;
    }
    co_await send_to(from, type, bytes);
  }

  asio::awaitable<void> on_finished(const Endpoint& from, std::span<const std::uint8_t> payload) {
    auto it = peers.find(from);
    if (it == peers.end() || !it->second.pending) {
      reject(from, "finished message without a pending handshake dropped");
      co_return;
    }
    auto& peer = it->second;
    // The handshake is consumed by the move. pending is cleared and the admission slot ended
    // whether processing succeeds or not.
    auto session = std::move(*peer.pending).process_client_finished(payload);
    peer.pending.reset();
    admission.end(from);
    if (!session) {
      log->warn("session {} from {}: finished message rejected: {}", peer.id, to_text(from),
                session.error().to_string());
      stats->rejected.fetch_add(1);
      peers.erase(it);
      co_return;
    }
    // A per-session copy of the configured SessionConfig in which only assigned_ip changes.
    netif::SessionConfig config = options.config;
    if (forwarding) {
      // The pool can still run out here, because the hello check only looks at full(), and several
      // handshakes can be pending at once.
      auto address = forwarding->pool.take();
      if (!address) {
        log->warn("session {} from {}: handshake refused: every client address of the tunnel network is in use",
                  peer.id, to_text(from));
        stats->rejected.fetch_add(1);
        peers.erase(it);
        co_return;
      }
      peer.address = *address;
      // routes maps the address back to this endpoint, so packets from the device find their
      // session.
      forwarding->routes[*address] = from;
      config.assigned_ip = address->to_string();
    }
    peer.tunnel.emplace(session->keys, tunnel::Side::Gateway, options.rekey_after);
    if (!forwarding) {
      peer.address_index = take_address();
      config.assigned_ip = nth_address(options.config.assigned_ip, peer.address_index);
    }
    peer.last_seen = Clock::now();
    stats->sessions.fetch_add(1);
    log->info("session {} from {}: client authenticated, tunnel open, assigned {}", peer.id, to_text(from),
              config.assigned_ip);

    std::vector<std::uint8_t> packet;
    switch (options.fault) {
      case Fault::NoConfig:
        co_return;
      case Fault::KeepaliveFirst:
        // Sends a sealed Keepalive where the configuration was expected.
        packet = peer.tunnel->sender().seal(tunnel::PacketKind::Keepalive, {});
        break;
      case Fault::GarbageConfig: {
        auto plain = config.to_bytes();
        // Cut inside the MTU field: 16 bytes of length prefixes, the two texts, prefix_len,
        // and the first byte of the MTU.
        plain.resize(16 + config.assigned_ip.size() + config.gateway_ip.size() + 2);
        packet = peer.tunnel->sender().seal(tunnel::PacketKind::Control, plain);
        break;
      }
      default:
        // The configuration travels sealed as a Control packet inside a tunnel packet datagram.
        packet = peer.tunnel->sender().seal(tunnel::PacketKind::Control, config.to_bytes());
        // Flips the lowest bit of the last byte of the sealed packet.
        if (options.fault == Fault::BadTunnelTag) packet.back() ^= 0x01;
    }
    co_await send_to(from, static_cast<std::uint8_t>(DatagramType::TunnelPacket), packet);
  }

  // A keepalive that opens is answered with a sealed Keepalive of our own in a tunnel packet
  // datagram, so the client can tell a live gateway from a dead one. A client that never
  // reads its socket after the configuration simply leaves the answers unread.
  asio::awaitable<void> on_keepalive(const Endpoint& from, std::span<const std::uint8_t> payload) {
    auto it = peers.find(from);
    if (it == peers.end() || !it->second.tunnel) {
      reject(from, "keepalive without an open tunnel dropped");
      co_return;
    }
    auto& peer = it->second;
    auto opened = peer.tunnel->open(payload);
    if (!opened) {
      stats->rejected.fetch_add(1);
      log->warn("session {} from {}: keepalive rejected: {}", peer.id, to_text(from), opened.error().to_string());
      co_return;
    }
    // A packet that opened but is not a Keepalive is counted as a rejection. It leaves last_seen
    // unchanged.
    if (opened->kind != tunnel::PacketKind::Keepalive) {
      stats->rejected.fetch_add(1);
      log->warn("session {} from {}: unexpected {} packet dropped", peer.id, to_text(from),
                tunnel::kPacketKindNames[static_cast<int>(opened->kind)]);
      co_return;
    }
    // Only a valid keepalive refreshes last_seen on this path.
    peer.last_seen = Clock::now();
    ++peer.keepalives;
    stats->keepalives.fetch_add(1);
    log->info("session {} from {}: keepalive {} (generation {})", peer.id, to_text(from), peer.keepalives,
              peer.tunnel->receiver().generation());
    // With NoKeepaliveReply the keepalive is still counted and refreshes the session, but gets no
    // answer.
    if (options.fault == Fault::NoKeepaliveReply) co_return;
    const auto answer = peer.tunnel->sender().seal(tunnel::PacketKind::Keepalive, {});
    stats->keepalive_replies.fetch_add(1);
    co_await send_to(from, static_cast<std::uint8_t>(DatagramType::TunnelPacket), answer);
  }

  // The data path. A Data packet's plaintext is one IP packet; with forwarding it goes to
  // the device when its source is the sending session's address (cryptokey routing), and
  // without forwarding it is dropped. Per-packet events log at debug only.
  void release_forwarding_address(Peer& peer) {
    // Does nothing without forwarding or when the address is already released. Because the address
    // is reset at the end, a second call does nothing.
    if (!forwarding || !peer.address) return;
    auto route = forwarding->routes.find(*peer.address);
    if (route != forwarding->routes.end()) forwarding->routes.erase(route);
    forwarding->pool.release(*peer.address);
    peer.address.reset();
  }

  void on_tunnel_packet(const Endpoint& from, std::span<const std::uint8_t> payload) {
    auto it = peers.find(from);
    if (it == peers.end() || !it->second.tunnel) {
      stats->rejected.fetch_add(1);
      log->debug("{}: tunnel packet without an open tunnel dropped", to_text(from));
      return;
    }
    auto& peer = it->second;
    auto opened = peer.tunnel->open(payload);
    if (!opened) {
      stats->rejected.fetch_add(1);
      log->debug("session {}: tunnel packet rejected: {}", peer.id, opened.error().to_string());
      return;
    }
    // Any packet that opens refreshes last_seen, even one of the wrong kind that is then dropped.
    peer.last_seen = Clock::now();
    if (opened->kind != tunnel::PacketKind::Data) {
      stats->rejected.fetch_add(1);
      log->debug("session {}: unexpected {} packet in a tunnel datagram dropped", peer.id,
                 tunnel::kPacketKindNames[static_cast<int>(opened->kind)]);
      return;
    }
    if (!forwarding) {
      stats->data_dropped.fetch_add(1);
      log->debug("session {}: Data packet dropped (not forwarding)", peer.id);
      return;
    }
    // inspect_ip_packet reads the packet's source and destination. Anything it cannot read as IP
    // is dropped.
    const auto info = netif::inspect_ip_packet(opened->plaintext);
    if (!info) {
      stats->data_dropped.fetch_add(1);
      log->debug("session {}: Data packet that is no IP packet dropped", peer.id);
      return;
    }
    if (!peer.address || info->source != *peer.address) {
      stats->forged.fetch_add(1);
      log->debug("session {}: packet from {} dropped: the session holds {}", peer.id, info->source.to_string(),
                 peer.address ? peer.address->to_string() : std::string("no address"));
      return;
    }
    const auto& packet = opened->plaintext;
    // One write per packet to the TUN descriptor. A short or failed write counts as dropped and is
    // not retried.
    if (::write(forwarding->device.fd(), packet.data(), packet.size()) == static_cast<ssize_t>(packet.size())) {
      stats->data_in.fetch_add(1);
    } else {
      stats->data_dropped.fetch_add(1);
    }
  }

  asio::awaitable<void> device_loop() {
    auto self = shared_from_this();
    std::vector<std::uint8_t> buf(client::kRecvBuffer);
    while (!stopped) {
      auto [ec, n] = co_await forwarding->reader.async_read_some(asio::buffer(buf), kNoThrow);
      // stop closes reader, which ends a waiting read with operation_aborted. Other errors skip to
      // the next read.
      if (stopped || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      if (ec) continue;
      co_await forward_from_device(std::span<const std::uint8_t>(buf.data(), n));
      // The device's descriptor is non-blocking: take what else is queued at once.
      for (int more = 0; more < kDrainBatch && !stopped; ++more) {
        // A result of m <= 0 covers both an empty queue on the non-blocking descriptor and a read
        // error, and either ends the batch.
        const ssize_t m = ::read(forwarding->device.fd(), buf.data(), buf.size());
        if (m <= 0) break;
        co_await forward_from_device(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(m)));
      }
    }
  }

  asio::awaitable<void> forward_from_device(std::span<const std::uint8_t> packet) {
    const auto info = netif::inspect_ip_packet(packet);
    // The route is looked up by destination address, then the peer by endpoint. A non-IP packet, a
    // packet with no route, or one whose peer has no open tunnel counts as no_route.
    auto route = info ? forwarding->routes.find(info->destination) : forwarding->routes.end();
    auto peer = route == forwarding->routes.end() ? peers.end() : peers.find(route->second);
    if (peer == peers.end() || !peer->second.tunnel) {
      stats->no_route.fetch_add(1);
      co_return;
    }
    const auto sealed = peer->second.tunnel->sender().seal(tunnel::PacketKind::Data, packet);
    stats->data_out.fetch_add(1);
    co_await send_to(peer->first, static_cast<std::uint8_t>(DatagramType::TunnelPacket), sealed);
  }
};

Result<std::unique_ptr<Server>> Server::bind(const asio::any_io_executor& ex, ServerOptions options,
                                             Identities identities) {
  auto impl = std::make_shared<Impl>(ex, std::move(options), std::move(identities));
  std::error_code ec;
  impl->socket.open(impl->options.listen.protocol(), ec);
  // The receive buffer is set before bind, so it already applies to the first datagrams that
  // arrive.
  if (!ec && impl->options.receive_buffer > 0) {
    std::error_code ignored;  // a smaller buffer than asked is no reason not to serve
    impl->socket.set_option(asio::socket_base::receive_buffer_size(impl->options.receive_buffer), ignored);
  }
  if (!ec) impl->socket.bind(impl->options.listen, ec);
  // Non-blocking, so the receive loop can drain what is queued without waiting.
  if (!ec) impl->socket.non_blocking(true, ec);
  // A socket failure returns before the TUN device is touched, so a port already in use creates no
  // device.
  if (ec) return client::io_error(ec);
  if (impl->options.tun_device) {
    // The device's reader is bound to the same strand as the socket handlers.
    auto forwarding = Forwarding::open(impl->strand, *impl->options.tun_device, impl->options.config,
                                       impl->options.masquerade);
    if (!forwarding) return OstrelError::io(std::move(forwarding).error());
    impl->forwarding = std::move(forwarding).value();
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)), stats_(impl_->stats) {
  // Read once after bind, so a listen port of 0 reports the port the system chose.
  local_ = impl_->socket.local_endpoint();
}

// The destructor only posts stop. The Impl outlives the Server until its coroutines finish.
Server::~Server() { stop(); }

const Identities& Server::identities() const { return impl_->identities; }

void Server::start() {
  // All three coroutines share the strand, so they never run at the same time.
  asio::co_spawn(impl_->strand, impl_->receive_loop(), asio::detached);
  asio::co_spawn(impl_->strand, impl_->sweep_loop(), asio::detached);
  if (impl_->forwarding) asio::co_spawn(impl_->strand, impl_->device_loop(), asio::detached);
}

void Server::stop() {
  // Runs on the strand so it never races a handler; posting keeps the Impl alive until then.
  asio::post(impl_->strand, [impl = impl_] {
    // Later stop calls, such as GatewayThread::stop followed by its destructor, do nothing after
    // the first.
    if (impl->stopped) return;
    impl->stopped = true;
    std::error_code ignored;
    // Cancelling the timer and closing the descriptors completes their pending waits with errors,
    // which ends the loops.
    impl->sweeper.cancel();
    impl->socket.close(ignored);
    if (impl->forwarding) impl->forwarding->reader.close(ignored);
  });
}

GatewayThread::GatewayThread(ServerOptions options, Identities identities) {
  auto bound = Server::bind(ctx_.get_executor(), std::move(options), std::move(identities));
  // Unlike Server::bind, this throws on failure, because a constructor cannot return a Result.
  if (!bound) throw std::runtime_error("development gateway: " + bound.error().to_string());
  server_ = std::move(bound).value();
  server_->start();
  // The context runs on its own thread. start() has already spawned the loops onto it.
  thread_ = std::thread([this] { ctx_.run(); });
}

void GatewayThread::stop() {
  server_->stop();
}

void GatewayThread::silence() { server_->silence(); }

// An atomic store that may come from any thread. handle reads it for each datagram.
void Server::silence() { impl_->silenced.store(true); }

GatewayThread::~GatewayThread() {
  // stop only posts. The loops end on ctx_'s thread, then run() returns and join completes, and
  // server_ is reset only once that thread is gone.
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace ostrel::gateway
