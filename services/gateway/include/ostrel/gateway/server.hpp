#pragma once
// The development gateway: the server side of the protocol on one UDP socket, for local
// development and for tests that need a real peer. It serves many clients at once, keyed by
// their source address: a ClientHello is answered with a signed ServerHello and parked as a
// pending handshake (their number is bounded, in all and per address; under load a hello
// must first prove its address with a cookie, see admission.hpp); a valid ClientFinished opens the tunnel and
// is answered with the session configuration in a Control packet; every keepalive is opened
// (tag and replay window) before it counts, and answered with a sealed Keepalive of the
// gateway's own. Idle sessions and stale handshakes expire. A bad
// datagram is logged and dropped, never fatal.
//
// Fault switches make the gateway misbehave in one precise way, so that every failure a
// client can meet is produced by a real peer over a real socket.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/netif/session_config.hpp"

namespace ostrel::gateway {

enum class Fault : std::uint8_t {
  None,
  Silent,          // answers nothing
  WrongType,       // answers the hello under datagram type 0x10
  Empty,           // answers the hello with an empty datagram
  BadSignature,    // one byte of the ServerHello signature flipped
  WrongVersion,    // ServerHello version 2
  Downgrade,       // ServerHello names another known profile than the one requested
  UnknownProfile,  // ServerHello names profile byte 4
  KeepaliveFirst,  // first tunnel packet is a Keepalive, not the Control packet
  GarbageConfig,   // the Control packet holds a configuration cut inside its MTU
  BadTunnelTag,    // the Control packet's tag is damaged
  NoConfig,        // completes the handshake but never sends the configuration
  NoKeepaliveReply,  // takes keepalives but never answers them, as a gateway may that predates the answers
};
inline constexpr std::array<std::string_view, 13> kFaultNames = {
    "none",           "silent",    "wrong-type",    "empty",         "bad-signature", "wrong-version",
    "downgrade",      "unknown-profile", "keepalive-first", "garbage-config", "bad-tunnel-tag", "no-config",
    "no-keepalive-reply"};

[[nodiscard]] std::string_view fault_name(Fault f);
[[nodiscard]] Result<Fault, std::string> parse_fault(std::string_view name);

// One signing identity per profile; a request for a profile is answered with its identity.
struct Identities {
  std::array<std::optional<Identity>, 3> by_profile;

  [[nodiscard]] const Identity* find(Profile p) const {
    const auto& slot = by_profile[static_cast<int>(p)];
    return slot ? &*slot : nullptr;
  }
  // Fresh identities for every profile, kept in memory only.
  [[nodiscard]] static Identities generate();
};

struct ServerOptions {
  asio::ip::udp::endpoint listen{asio::ip::make_address("127.0.0.1"), 51820};
  // The configuration pushed to each client. assigned_ip is the first address handed out;
  // later clients get the following ones (when it is an IP address at all).
  netif::SessionConfig config{"10.77.0.2", "10.77.0.1", 24, 1420, {"10.77.0.1"}, {}};
  Fault fault = Fault::None;
  // Pending handshakes (hellos answered, finished message awaited): at most this many in all
  // and this many per IP address.
  std::size_t max_pending = 1024;
  std::size_t max_pending_per_address = 4;
  // Address validation under load (admission.hpp): with this many pending handshakes, or
  // more hellos than retry_above_rate in a second, a hello without a valid cookie is answered
  // with a Retry only. The cookie secret rotates every cookie_rotation.
  bool address_validation = true;
  std::size_t retry_above_pending = 64;
  std::size_t retry_above_rate = 200;
  std::chrono::steady_clock::duration cookie_rotation = std::chrono::minutes(2);
  // The socket's receive buffer in bytes (the kernel caps it at net.core.rmem_max). Hellos
  // are several kilobytes; the system's default holds a few dozen, so a burst of flood
  // hellos would push out a genuine client's datagram before the gateway could turn it away.
  int receive_buffer = 4 << 20;
  std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(90);
  std::uint64_t rekey_after = std::uint64_t{1} << 20;
  // The spdlog logger the gateway writes its session events to.
  std::string logger = "ostrel_gateway";
  // Forwarding: the clients' Data packets go to a TUN device of this name (with the
  // gateway's tunnel address, prefix and MTU), and packets from it to the session holding
  // their destination. Without it, Data packets are dropped (counted in data_dropped).
  std::optional<std::string> tun_device;
  // With forwarding: IPv4 forwarding on and the tunnel network masqueraded (nftables).
  bool masquerade = false;
};

// Figures for tests and the operator, safe to read from any thread.
struct Stats {
  std::atomic<std::uint64_t> hellos{0};
  std::atomic<std::uint64_t> retried{0};    // answered with a Retry (cookie) only
  std::atomic<std::uint64_t> admitted{0};   // answered with a ServerHello
  std::atomic<std::uint64_t> dropped{0};    // over the pending bounds
  std::atomic<std::uint64_t> displaced{0};  // unvalidated pending handshakes given up for validated ones
  std::atomic<std::uint64_t> sessions{0};
  std::atomic<std::uint64_t> keepalives{0};
  std::atomic<std::uint64_t> keepalive_replies{0};  // sealed Keepalives sent back
  std::atomic<std::uint64_t> rejected{0};
  std::atomic<std::uint64_t> expired{0};
  // The data path.
  std::atomic<std::uint64_t> data_in{0};       // client packets written to the device
  std::atomic<std::uint64_t> data_out{0};      // device packets sent to a client
  std::atomic<std::uint64_t> data_dropped{0};  // Data packets while not forwarding, or malformed
  std::atomic<std::uint64_t> forged{0};        // inner source not the session's address
  std::atomic<std::uint64_t> no_route{0};      // device packets for an address no session holds
};

class Server {
 public:
  // Binds the socket (an Io error when the address is taken or unusable); serving starts
  // with start().
  [[nodiscard]] static Result<std::unique_ptr<Server>> bind(const asio::any_io_executor& ex, ServerOptions options,
                                                            Identities identities);
  ~Server();

  void start();
  // Closes the socket; pending operations end. Safe to call more than once.
  void stop();
  // From now on every datagram is dropped unanswered while the socket stays bound: a gateway
  // that hangs, seen from the network (no port-unreachable report either).
  void silence();

  [[nodiscard]] asio::ip::udp::endpoint local_endpoint() const { return local_; }
  [[nodiscard]] const Stats& stats() const { return *stats_; }
  [[nodiscard]] const Identities& identities() const;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<Stats> stats_;
  asio::ip::udp::endpoint local_;
};

// A gateway on its own thread and io_context, for tests and benchmarks.
class GatewayThread {
 public:
  explicit GatewayThread(ServerOptions options, Identities identities = Identities::generate());
  ~GatewayThread();
  GatewayThread(const GatewayThread&) = delete;
  GatewayThread& operator=(const GatewayThread&) = delete;

  [[nodiscard]] asio::ip::udp::endpoint endpoint() const { return server_->local_endpoint(); }
  [[nodiscard]] const Stats& stats() const { return server_->stats(); }
  [[nodiscard]] const Identities& identities() const { return server_->identities(); }
  // Stops serving and closes the socket: the gateway vanishes from the network.
  void stop();
  // Keeps the socket but drops everything unanswered (Server::silence).
  void silence();

 private:
  asio::io_context ctx_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

}  // namespace ostrel::gateway
