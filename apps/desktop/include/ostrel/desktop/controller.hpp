#pragma once
// CoreController: the single owner of the VPN client's state. It keeps the one VpnState in
// a publishing cell, validates connect requests, and starts and stops the connection task,
// which does all network work and writes its progress into the same record.
//
// Copies of a controller share everything (the cell, the `active` lock and its ActiveConn):
// the connection task holds one copy, the commands another. Lock order: `active` before the
// cell; the task takes only the cell.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "ostrel/async/mutex.hpp"
#include "ostrel/async/notify.hpp"
#include "ostrel/async/runtime.hpp"
#include "ostrel/async/state_cell.hpp"
#include "ostrel/client/gateway_address.hpp"
#include "ostrel/common/error.hpp"
#include "ostrel/desktop/vpn.hpp"
#include "ostrel/handshake/gateway_pin.hpp"
#include "ostrel/netif/kill_switch.hpp"
#include "ostrel/netif/system_tunnel.hpp"

namespace ostrel::vpn {

// The controller's own error; a failed command answers its text.
class VpnError {
 public:
  enum class Kind : std::uint8_t { InvalidGateway, InvalidGatewayPin, AlreadyActive, SystemTunnel };

  [[nodiscard]] static VpnError invalid_gateway(std::string gateway, std::string reason) {
    return {Kind::InvalidGateway, std::move(gateway), std::move(reason)};
  }
  [[nodiscard]] static VpnError invalid_gateway_pin(std::string reason) {
    return {Kind::InvalidGatewayPin, {}, std::move(reason)};
  }
  [[nodiscard]] static VpnError already_active() { return {Kind::AlreadyActive, {}, {}}; }
  // A system-tunnel connect that cannot work: no CAP_NET_ADMIN, a bad split-tunnel range.
  [[nodiscard]] static VpnError system_tunnel(std::string reason) { return {Kind::SystemTunnel, {}, std::move(reason)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // "invalid gateway address '{gateway}': {reason}", "invalid gateway id pin: {reason}",
  // "already connected or connecting".
  [[nodiscard]] std::string to_string() const;

 private:
  VpnError(Kind kind, std::string gateway, std::string reason)
      : kind_(kind), gateway_(std::move(gateway)), reason_(std::move(reason)) {}
  Kind kind_;
  std::string gateway_;
  std::string reason_;
};

// The `kem` text of TunnelCrypto: "X25519" (classical), the ML-KEM name (pq), or the ML-KEM
// name followed by " + X25519 (hybrid)".
[[nodiscard]] std::string kem_label(VpnProfile profile, VpnMode mode);

// Parses a socket-address literal: an IPv4 address and port ("a.b.c.d:port") or a
// bracketed IPv6 address and port ("[addr]:port"). No host names, no blanks.
[[nodiscard]] Result<asio::ip::udp::endpoint, std::string> parse_socket_address(std::string_view text);

// A host name as a gateway address may carry it: dot-separated labels of 1 to 63 ASCII
// letters, digits and hyphens, none beginning or ending with a hyphen (RFC 1123), at most
// 253 characters, no final dot; the last label is not all digits, and nothing the system
// would read as an IPv4 address in some notation (0x7f000001) counts as a name.
[[nodiscard]] bool is_host_name(std::string_view text);

// The gateway text of a connect request: a socket-address literal (used without any
// lookup), or a host name and port ("vpn.example.org:51820"), resolved when the connection
// starts. Anything else fails with "invalid socket address syntax". No blanks are trimmed.
[[nodiscard]] Result<client::GatewayAddress, std::string> parse_gateway_address(std::string_view text);

// The pin from a gateway_id: nothing for null or blanks only; otherwise the text, trimmed of
// white space at both ends, read by handshake::GatewayPin::parse: the gateway's whole
// verifying key in hex, or its 64-digit SHA-256 fingerprint (optionally "sha256:...").
[[nodiscard]] Result<std::optional<handshake::GatewayPin>, VpnError> parse_pin(
    const std::optional<std::string>& gateway_id);

// The running connection: its stop notification and its task.
struct ActiveConn {
  std::shared_ptr<async::Notify> stop;
  async::JoinHandle task;
};

// The system tunnel as a controller setting: off by default. When on, each connection
// carries the machine's traffic through a TUN device of this name once its session is up.
struct SystemTunnelSetting {
  bool enabled = false;
  std::string device = "ostrel0";
};

// The system tunnel's routes for the toggles: full tunnel, or the split tunnel's `include`
// ranges. A range that does not parse is refused, naming it; `exclude` is not available
// with the system tunnel yet and is refused too rather than tunnelling everything.
[[nodiscard]] Result<netif::SystemTunnelOptions, std::string> system_tunnel_options(const SystemTunnelSetting& setting,
                                                                                   const Toggles& toggles);

// Dead-gateway detection. A gateway that answers keepalives and then stays silent (nothing
// authenticated) for this many keepalive periods has gone: the session ends with
// "tunnel lost: no reply from gateway". One that has never answered a keepalive is left alone.
inline constexpr int kSilentPeriods = 3;
inline constexpr std::string_view kNoReplyDetail = "no reply from gateway";
// Whether the session must end for silence at `now`: `keepalive_answers` and `last_heard`
// (the latest authenticated packet) as the session counted them since `start`, the moment
// the session came up.
[[nodiscard]] bool gateway_silent(std::uint64_t keepalive_answers,
                                  std::optional<std::chrono::steady_clock::time_point> last_heard,
                                  std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now,
                                  std::chrono::steady_clock::duration keepalive_period);

// Timings of the connection task. The defaults are the product's; tests shorten them.
struct ConnectionSettings {
  std::chrono::steady_clock::duration keepalive_period = std::chrono::seconds(15);
  std::chrono::steady_clock::duration reply_timeout = std::chrono::seconds(5);
  std::uint64_t rekey_after = std::uint64_t{1} << 20;
};

class CoreController {
 public:
  // The initial record, nothing active; the system tunnel off unless `system_tunnel` says.
  explicit CoreController(ConnectionSettings settings = {}, SystemTunnelSetting system_tunnel = {});

  // A copy of the current record.
  [[nodiscard]] VpnState status() const;
  // Sets the profile unless a connection is coming up or up; publishes in every case.
  void select_profile(VpnProfile profile) const;
  // Replaces the toggles in any phase; the running connection is not affected, except that
  // with the system tunnel the kill switch follows its toggle at once.
  void set_toggles(Toggles toggles) const;
  // Whether our firewall table is in force (the kill switch of the system tunnel).
  [[nodiscard]] bool kill_switch_engaged() const;
  // Accepts a connection request: the record becomes "connecting" and a connection task
  // starts on the calling coroutine's executor. Refused while another connection is active,
  // and for a bad address or pin; a refusal changes nothing.
  [[nodiscard]] asio::awaitable<Result<VpnState, VpnError>> connect(ConnectRequest request) const;
  // Stops the running connection and waits for its task to end, or, with none, sets the
  // phase to "disconnected". Never fails.
  [[nodiscard]] asio::awaitable<VpnState> disconnect() const;
  // A subscriber of the state cell (the status forwarder's, or a console client's).
  [[nodiscard]] async::Subscription<VpnState> subscribe(async::Delivery delivery = async::Delivery::Latest) const;

  // The connection task's body: brings the session up, publishes it, sends keepalives until
  // `stop` is notified or a send fails, and writes every outcome into the record.
  // A gateway given by host name is resolved first; a failed lookup ends in "error" too.
  static asio::awaitable<void> run_connection(CoreController controller, client::GatewayAddress gateway,
                                              VpnProfile profile, VpnMode mode,
                                              std::optional<handshake::GatewayPin> pin,
                                              std::shared_ptr<async::Notify> stop,
                                              std::optional<netif::SystemTunnelOptions> system_tunnel = std::nullopt);

 private:
  struct Shared {
    Shared(ConnectionSettings s, SystemTunnelSetting t) : state(VpnState{}), settings(s), system_tunnel(std::move(t)) {}
    async::StateCell<VpnState> state;
    async::AsyncMutex active_lock;
    std::optional<ActiveConn> active;  // guarded by active_lock
    ConnectionSettings settings;
    SystemTunnelSetting system_tunnel;
    // The kill switch, with the system tunnel: engaged when a connect starts and kept through
    // "connecting" and "error" until a disconnect or the toggle going off lifts it. Left in
    // force when the controller goes without either (fail closed).
    std::mutex kill_switch_lock;
    std::unique_ptr<netif::KillSwitch> kill_switch;     // guarded by kill_switch_lock
    std::optional<netif::KillSwitchRules> kill_rules;  // of the latest system-tunnel connect
  };
  // Engages (or re-rules) the kill switch with `rules`, or lifts it for none.
  static Result<void, std::string> apply_kill_switch(Shared& shared, std::optional<netif::KillSwitchRules> rules);
  explicit CoreController(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // The coroutines hold the shared state, never the CoreController they were called on, so
  // a caller's copy may go while they run.
  static asio::awaitable<Result<VpnState, VpnError>> connect_on(std::shared_ptr<Shared> shared,
                                                                ConnectRequest request);
  static asio::awaitable<VpnState> disconnect_on(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel::vpn
